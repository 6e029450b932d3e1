/* manpage.h - datx's manual pages, made from its parser's commands and options */
#ifndef DATX_MANPAGE_H
#define DATX_MANPAGE_H

#include "cli_tree.h"

#include <string>
#include <utility>
#include <vector>

namespace datx {

/* (file name, roff text): PROGRAM.1, then PROGRAM-COMMAND.1 for each command. */
std::vector<std::pair<std::string, std::string>> manPages(const ToolInfo &tool,
                                                          const std::string &version);

} // namespace datx

#endif
