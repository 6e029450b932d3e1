/* commands.h - each datx command registers its parser and its action */
#ifndef DATX_COMMANDS_H
#define DATX_COMMANDS_H

#include "common.h"

namespace datx {

Command addListCommand(CLI::App &root);
Command addInfoCommand(CLI::App &root);
Command addCatCommand(CLI::App &root);
Command addExtractCommand(CLI::App &root);
Command addPackCommand(CLI::App &root);
Command addAddCommand(CLI::App &root);
Command addRmCommand(CLI::App &root);
Command addRenameCommand(CLI::App &root);
Command addRepackCommand(CLI::App &root);
Command addVerifyCommand(CLI::App &root);
Command addServeCommand(CLI::App &root);
#ifndef _WIN32
/* datx mount; where the build has no FUSE 3, a command that says so. */
Command addMountCommand(CLI::App &root);
inline constexpr const char *kMountSummary =
    "Serve the archive as a read-only folder (FUSE) until it is unmounted";
#endif

// Made from the commands above, so they go in once those are there.
Command addCompletionCommand(CLI::App &root);
Command addCompleteCommand(CLI::App &root);
Command addManPagesCommand(CLI::App &root, const std::string &version);

} // namespace datx

#endif
