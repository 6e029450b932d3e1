// cmd_serve.cpp - datx serve: the command line; the server itself is serve_site.cpp
// ----------------------------------------------------------------------------
// The command is there in every build, so that datx lists the same commands everywhere;
// where the HTTP server library was not found it says so.

#include "commands.h"
#include "serve.h"

#include <memory>

namespace datx {

Command addServeCommand(CLI::App &root) {
    auto args = std::make_shared<ServeArgs>();
    CLI::App *cmd =
        root.add_subcommand("serve", "Show an archive in the browser: its items, pictures and "
                                     "sounds (read-only)");
    cmd->footer(
        "Starts an HTTP server on this machine and prints its address. The page shows the\n"
        "archive's totals and verify's findings, a table of every entry (sorted by any column,\n"
        "filtered as datx list selects), every BMP item as the host draws it, a player\n"
        "for every \"ADPC\" item and stored WAV file, the first bytes of the other items, and\n"
        "links that download an item as extract writes it or as stored. It only reads: nothing\n"
        "it serves writes, deletes or runs anything. Ctrl-C stops it.\n\n"
        "Example:\n  datx serve game.idx --open");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("--port", args->port, "Port to listen on [default: 0, a free one]")
        ->type_name("N")
        ->check(inRange(0, 65535));
    cmd->add_option("--bind", args->bind,
                    "Address to listen on [default: 127.0.0.1; another warns that anyone who "
                    "reaches it can read the archive]")
        ->type_name("ADDRESS");
    cmd->add_flag("--open", args->open, "Open the page in the desktop's browser (xdg-open)");
    addJobsOption(*cmd, args->jobs);
    return guardedCommand(cmd, [args] {
#ifdef DATX_SERVE
        return runServe(*args);
#else
        Reporter report("serve");
        report.fail("this datx was built without it (it needs cpp-httplib and libpng)");
        return report.status();
#endif
    });
}

} // namespace datx
