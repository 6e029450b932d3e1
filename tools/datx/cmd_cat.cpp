// cmd_cat.cpp - datx cat: an item, as the host gets it, on standard output
// ----------------------------------------------------------------------------

#include "commands.h"
#include "item_kind.h"
#include "os.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace datx {
namespace {

struct CatArgs {
    ArchiveArgs archive;
    std::string name;
    SelectArgs select;
    bool force = false;
};

// Writes one item; false when the run cannot go on (standard output failed).
bool catOne(const datlib::Archive &archive, const datlib::Entry &entry, const CatArgs &args,
            Reporter &report) {
    auto item = archive.read(entry);
    if (!item) {
        report.failItem(entry.name, causeOf(item.error()));
        return true;
    }
    if (os::stdoutIsTerminal() && !args.force && !looksLikeText(*item)) {
        report.failItem(entry.name,
                        "binary item; not writing it to a terminal (redirect it, or --force)");
        return true;
    }
    os::setBinaryStdout();
    // A large write goes past the stream's buffer, so its failure is known here and the
    // reason would be gone by the final flush, which reports failures of buffered output.
    errno = 0;
    if (!item->empty() && (std::fwrite(item->data(), 1, item->size(), stdout) != item->size() ||
                           std::fflush(stdout) != 0)) {
        const int err = errno;
        report.fail("standard output: write failed" +
                    (err != 0 ? ": " + os::errorText(err) : std::string()));
        std::clearerr(stdout);
        return false;
    }
    return true;
}

int runCat(const CatArgs &args) {
    Reporter report("cat");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    // A folder's name writes its items one after another, in index order.
    for (const datlib::Entry *entry : selectEntries(*archive, {args.name}, args.select, report))
        if (!catOne(*archive, *entry, args, report)) break;
    return report.status();
}

} // namespace

Command addCatCommand(CLI::App &root) {
    auto args = std::make_shared<CatArgs>();
    CLI::App *cmd = root.add_subcommand(
        "cat", "Write an item (or a folder's items), as the host gets it, to standard output");
    cmd->footer("Example:\n  datx cat game.idx 'docs\\readme.txt' | less");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("NAME", args->name,
                    "The item's name (case does not matter; / or \\); a folder's name or a "
                    "glob writes each item it selects, in index order")
        ->required();
    addSelectOptions(*cmd, args->select);
    cmd->add_flag("-f,--force", args->force, "Write binary bytes to a terminal too");
    return guardedCommand(cmd, [args] { return runCat(*args); });
}

} // namespace datx
