/*
 * completion.h - what a shell offers at the cursor, worked out from datx's own parser
 * ----------------------------------------------------------------------------
 * The scripts that 'datx completion SHELL' prints are thin: they hand the words before the
 * cursor and the word at it to 'datx __complete', which answers with one directive line and
 * then, for "words", one candidate a line ("CANDIDATE" or "CANDIDATE<TAB>DESCRIPTION"):
 *
 *   words                  the lines that follow are the candidates
 *   files<TAB>LEAD<TAB>P   the shell's own file completion of P ("--data=" is LEAD of
 *   dirs<TAB>LEAD<TAB>P    "--data=x", as the shell sees one word), folders alone for dirs
 *
 * Item names are read from the archive already on the line; a missing or unreadable archive
 * gives no candidates and no message.
 */
#ifndef DATX_COMPLETION_H
#define DATX_COMPLETION_H

#include "cli_tree.h"

#include <functional>
#include <string>
#include <vector>

namespace datx {

/* The names (the showName() form) of the archive's items that start with 'prefix'. */
using ItemLister = std::function<std::vector<std::string>(
    const std::string &index, const std::string &data, const std::string &prefix)>;

/* The answer's lines for 'words' (after the program's name; the last is the word at the cursor). */
std::vector<std::string> completeWords(const ToolInfo &tool, const std::vector<std::string> &words,
                                       const ItemLister &items);

/* The word a POSIX shell reads from 'typed', which may end inside a quote. */
std::string shellUnquote(const std::string &typed);

/* The script for "bash", "zsh" or "fish" that completes 'program'. */
std::string completionScript(const std::string &shell, const std::string &program);

} // namespace datx

#endif
