// cmd_mount_absent.cpp - datx mount in a build without FUSE 3: it says what is missing
// ----------------------------------------------------------------------------

#include "commands.h"

#include <memory>

namespace datx {

Command addMountCommand(CLI::App &root) {
    CLI::App *cmd = root.add_subcommand("mount", kMountSummary);
    cmd->footer(
        "This datx was built without FUSE 3 (Debian: libfuse3-dev and fuse3); rebuild with\n"
        "it to mount archives.");
    cmd->allow_extras();
    return guardedCommand(cmd, [] {
        Reporter report("mount");
        report.fail("not in this build: datx was built without FUSE 3 (libfuse3-dev)");
        return report.status();
    });
}

} // namespace datx
