// main.cpp - datx, the archive tool: the command table and exit statuses
// ----------------------------------------------------------------------------
// Usage errors exit with 2, failures with 1. --help and --version go to
// standard output and exit with 0.

#include "commands.h"
#include "os.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>

#ifndef DATX_VERSION
#define DATX_VERSION "0"
#endif

namespace {

int run(std::vector<std::string> args) {
    CLI::App app("datx - list, check, extract, make and change archives (an index file of "
                 "sorted entries and a data file)",
                 "datx");
    app.footer("Every command takes the archive first: datx COMMAND ARCHIVE [ARGUMENTS...] "
               "[OPTIONS].\nARCHIVE is the index file; its data file is --data, else NAME.dat "
               "beside NAME.idx, else the\nindex file itself when it holds the data behind its "
               "table. 'datx COMMAND --help' tells more.\n\nExamples:\n"
               "  datx list game.idx\n"
               "  datx extract game.idx 'sounds\\*' -C out\n"
               "  datx pack new.idx assets/");
    app.set_version_flag("--version", "datx " DATX_VERSION);
    app.require_subcommand(1);
    app.fallthrough(false);
    // The same options on every system: on Windows too, /data/game.idx is a path (the current
    // drive's), not an option. Subcommands inherit this when they are added, so it comes first.
    app.allow_windows_style_options(false);

    std::vector<datx::Command> commands = {
        datx::addListCommand(app),    datx::addInfoCommand(app),   datx::addCatCommand(app),
        datx::addExtractCommand(app), datx::addPackCommand(app),   datx::addAddCommand(app),
        datx::addRmCommand(app),      datx::addRenameCommand(app), datx::addRepackCommand(app),
        datx::addVerifyCommand(app)};

    // CLI11 takes the arguments without the program's name, last one first.
    if (!args.empty()) args.erase(args.begin());
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        app.exit(e);
        return datx::kExitUsage;
    }
    for (const datx::Command &c : commands)
        if (c.app->parsed()) return c.run();
    return datx::kExitUsage;
}

} // namespace

int main(int argc, char **argv) {
    datx::captureLibraryMessages();
    try {
        return run(datx::os::utf8Arguments(argc, argv));
    } catch (const std::bad_alloc &) {
        std::fputs("datx: out of memory\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "datx: %s\n", e.what());
    }
    return datx::kExitFailure;
}
