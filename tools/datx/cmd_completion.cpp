// cmd_completion.cpp - datx completion SHELL, the hidden __complete that its scripts call,
// and the hidden __man-pages DIR that the build runs
// ----------------------------------------------------------------------------

#include "commands.h"
#include "completion.h"
#include "manpage.h"
#include "os.h"

#include "datlib/pattern.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace datx {
namespace {

enum class Shell { Bash, Zsh, Fish };

// "~/game.idx" as the shell would have opened it: words reach datx as typed.
std::string expandHome(const std::string &path) {
    const char *home = std::getenv("HOME");
    if (home == nullptr || !(path == "~" || path.starts_with("~/"))) return path;
    return home + path.substr(1);
}

// The archive's names that start with 'prefix' (the shown form, case folded as lookups fold
// it, '/' as '\'), in index order. Anything wrong gives none: the shell is mid-line.
std::vector<std::string> itemsStarting(const std::string &index, const std::string &data,
                                       const std::string &prefix) {
    auto archive = datlib::Archive::open(datlib::pathFromUtf8(expandHome(index)),
                                         datlib::pathFromUtf8(expandHome(data)));
    auto stored = datlib::readShownName(prefix);
    if (!archive || !stored) return {};
    // The prefix is literal: each wildcard byte goes in a set of its own.
    std::string glob;
    for (char c : *stored) {
        if (c == '*' || c == '?' || c == '[')
            glob += std::string("[") + c + "]";
        else
            glob += c;
    }
    const datlib::Pattern pattern(glob + "*");
    std::vector<std::string> out;
    for (const datlib::Entry &e : archive->entries())
        if (pattern.matches(e.name)) out.push_back(datlib::showName(e.name));
    return out;
}

struct CompleteArgs {
    std::vector<std::string> words;
    bool raw = false;
    bool rawLast = false;
};

int runComplete(const CLI::App &root, CompleteArgs args) {
    for (std::size_t i = 0; i < args.words.size(); ++i)
        if (args.raw || (args.rawLast && i + 1 == args.words.size()))
            args.words[i] = shellUnquote(args.words[i]);
    for (const std::string &line : completeWords(describeTool(root), args.words, itemsStarting))
        std::printf("%s\n", line.c_str());
    return kExitOk;
}

} // namespace

Command addCompletionCommand(CLI::App &root) {
    auto shell = std::make_shared<Shell>(Shell::Bash);
    CLI::App *cmd = root.add_subcommand(
        "completion", "Print the shell script that completes datx's commands, options and names");
    cmd->footer("Commands and options complete, ARCHIVE and PATH as files, and item names from\n"
                "the archive already on the line. Installed packages load the scripts by\n"
                "themselves; to try one in the running shell:\n\n"
                "Examples:\n"
                "  source <(datx completion bash)\n"
                "  source <(datx completion zsh)\n"
                "  datx completion fish | source");
    addWordOption<Shell>(*cmd, "SHELL", *shell,
                         {{"bash", Shell::Bash}, {"zsh", Shell::Zsh}, {"fish", Shell::Fish}},
                         "bash, zsh or fish")
        ->required();
    CLI::App *rootPtr = &root;
    return guardedCommand(cmd, [shell, rootPtr] {
        const char *names[] = {"bash", "zsh", "fish"};
        std::fputs(completionScript(names[static_cast<int>(*shell)], rootPtr->get_name()).c_str(),
                   stdout);
        return kExitOk;
    });
}

Command addCompleteCommand(CLI::App &root) {
    CLI::App *cmd = root.add_subcommand("__complete", "The candidates for the word at the cursor");
    cmd->group(""); // for the scripts alone
    auto args = std::make_shared<CompleteArgs>();
    // The words after the program's name, the one at the cursor last, after "--".
    cmd->add_option("WORD", args->words, "The words of the line");
    cmd->add_flag("--raw", args->raw, "The words are as typed, quotes and all");
    cmd->add_flag("--raw-last", args->rawLast, "The last word is as typed");
    CLI::App *rootPtr = &root;
    return guardedCommand(cmd, [args, rootPtr] { return runComplete(*rootPtr, *args); });
}

Command addManPagesCommand(CLI::App &root, const std::string &version) {
    auto dir = std::make_shared<std::string>();
    CLI::App *cmd = root.add_subcommand("__man-pages", "Write the manual pages into DIR");
    cmd->group(""); // for the build alone
    cmd->add_option("DIR", *dir, "The folder to write datx.1 and datx-COMMAND.1 into")->required();
    CLI::App *rootPtr = &root;
    return guardedCommand(cmd, [dir, rootPtr, version] {
        Reporter report("__man-pages");
        for (const auto &[file, text] : manPages(describeTool(*rootPtr), version)) {
            const std::string path = *dir + "/" + file;
            std::ofstream out(datlib::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
            out << text;
            out.close();
            if (!out) report.fail(datlib::showPath(path) + ": cannot write it");
        }
        return report.status();
    });
}

} // namespace datx
