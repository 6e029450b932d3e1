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

} // namespace datx

#endif
