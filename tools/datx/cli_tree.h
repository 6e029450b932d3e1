/*
 * cli_tree.h - datx's commands and options read back from its CLI11 parser, so that the
 * manual pages and the shell completions are made from what --help prints
 */
#ifndef DATX_CLI_TREE_H
#define DATX_CLI_TREE_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace datx {

/* What a shell offers for an argument. */
enum class ValueKind { None, Words, Files, Folders, Items };

struct OptionInfo {
    std::vector<std::string> names; // "-q", "--quiet", as --help shows them
    std::string valueName;          // "FILE", "N"; empty for a flag
    std::vector<std::string> words; // the only values it takes, when it has such a list
    std::string description;
    std::vector<std::string> excludes; // names of the options it cannot go with
    ValueKind kind = ValueKind::None;
    bool takesValue() const { return !valueName.empty(); }
};

struct PositionalInfo {
    std::string name; // ARCHIVE, PATTERN
    std::string valueName;
    std::vector<std::string> words;
    std::string description;
    bool required = false;
    bool many = false; // takes every argument left
    ValueKind kind = ValueKind::None;
};

struct CommandInfo {
    std::string name;
    std::string description;
    std::string footer;
    std::vector<PositionalInfo> positionals;
    std::vector<OptionInfo> options;
    const OptionInfo *findOption(const std::string &wanted) const;
};

/* The visible commands of 'root' in the order --help lists them, and the root's own options. */
struct ToolInfo {
    std::string name;
    std::string description;
    std::string footer;
    std::vector<OptionInfo> options;
    std::vector<CommandInfo> commands;
    const CommandInfo *findCommand(const std::string &wanted) const;
};

ToolInfo describeTool(const CLI::App &root);

} // namespace datx

#endif
