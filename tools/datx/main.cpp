// main.cpp - datx, the archive tool: the command table and exit statuses
// ----------------------------------------------------------------------------
// Usage errors exit with 2, failures with 1. --help and --version go to
// standard output and exit with 0.

#include "commands.h"

#include "datlib/archive.hpp"
#include "os.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

#ifndef DATX_VERSION
#define DATX_VERSION "0"
#endif

namespace {

// "datx: " or "datx: COMMAND: ", the start of every complaint.
std::string lead(const std::string &command) {
    return command.empty() ? "datx: " : "datx: " + command + ": ";
}

// Output that did not reach its file (a full disk) must not pass for success.
int withStdoutChecked(const std::string &command, int status) {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
    const int err = errno;
    std::string what = lead(command) + "standard output: write failed";
    if (err != 0) what += ": " + datx::os::errorText(err);
    std::fprintf(stderr, "%s\n", what.c_str());
    return status == datx::kExitOk ? datx::kExitFailure : status;
}

// A usage error in the tool's own form, naming the command whose arguments were wrong.
int usageError(const std::string &command, const std::string &what) {
    std::fprintf(stderr, "%s%s\nRun '%s --help' for more information.\n", lead(command).c_str(),
                 datlib::showPath(what).c_str(),
                 command.empty() ? "datx" : ("datx " + command).c_str());
    return datx::kExitUsage;
}

int run(std::vector<std::string> args) {
    CLI::App app("datx - list, check, extract, make and change archives (an index file of "
                 "sorted entries and a data file)",
                 "datx");
    app.footer("Every command takes the archive first: datx COMMAND ARCHIVE [ARGUMENTS...] "
               "[OPTIONS].\nARCHIVE is the index file; its data file is --data, else NAME.dat "
               "beside NAME.idx, else the\nindex file itself when it holds the data behind its "
               "table. ARCHIVE - reads a one-file archive\nfrom standard input (list, info, cat, "
               "extract, verify); pack - PATH... --single writes one\nto standard output. "
               "'datx COMMAND --help' tells more.\n\n"
               "Names show the bytes that are no character to show (controls, DEL, and 0x81,\n"
               "0x8D, 0x8F, 0x90, 0x9D, which code page 1252 leaves unassigned) as \\xNN, and\n"
               "a '\\' followed by the text of such an escape as \\x5C; every name and pattern\n"
               "datx takes reads that form back. Any other \\x is plain text: 'sub\\x41.txt'\n"
               "is x41.txt in sub.\n\nExamples:\n"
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
#ifndef _WIN32
    commands.push_back(datx::addMountCommand(app));
#endif
    commands.push_back(datx::addServeCommand(app));
    // These read the table above when they run: the scripts and pages take every command.
    commands.push_back(datx::addCompletionCommand(app));
    commands.push_back(datx::addCompleteCommand(app));
    commands.push_back(datx::addManPagesCommand(app, DATX_VERSION));

    // A missing or misspelt command is told as such, with the commands there are.
    std::string names;
    for (const datx::Command &c : commands)
        if (!c.app->get_group().empty()) names += (names.empty() ? "" : ", ") + c.app->get_name();
    if (args.size() < 2) return usageError({}, "no command given (the commands: " + names + ")");
    if (!args[1].empty() && args[1][0] != '-' &&
        std::none_of(commands.begin(), commands.end(),
                     [&](const datx::Command &c) { return c.app->get_name() == args[1]; }))
        return usageError({}, args[1] + ": no such command (the commands: " + names + ")");
    // "--prefix=" is an empty value, but CLI11 would take the next argument as the value: give
    // it the empty value as an argument of its own.
    for (auto it = args.begin() + 1; it != args.end() && *it != "--"; ++it)
        if (it->size() > 3 && it->starts_with("--") && it->back() == '=' &&
            it->find('=') == it->size() - 1) {
            it->pop_back();
            it = args.insert(it + 1, std::string());
        }
    // CLI11 takes the arguments without the program's name, last one first.
    if (!args.empty()) args.erase(args.begin());
    std::reverse(args.begin(), args.end());
    const auto parsedCommand = [&]() -> std::string {
        for (const datx::Command &c : commands)
            if (c.app->parsed()) return c.app->get_name();
        return {};
    };
    try {
        app.parse(args);
    } catch (const CLI::CallForHelp &e) {
        return withStdoutChecked(parsedCommand(), app.exit(e));
    } catch (const CLI::CallForAllHelp &e) {
        return withStdoutChecked(parsedCommand(), app.exit(e));
    } catch (const CLI::CallForVersion &e) {
        return withStdoutChecked({}, app.exit(e));
    } catch (const CLI::ParseError &e) {
        return usageError(parsedCommand(), e.what());
    }
    for (const datx::Command &c : commands)
        if (c.app->parsed()) return withStdoutChecked(c.app->get_name(), c.run());
    return datx::kExitUsage;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(datx::os::utf8Arguments(argc, argv));
    } catch (const std::bad_alloc &) {
        std::fputs("datx: out of memory\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "datx: %s\n", datlib::showPath(e.what()).c_str());
    }
    return datx::kExitFailure;
}
