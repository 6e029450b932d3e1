// cmd_edit.cpp - datx rm, rename and repack: changing an archive in place
// ----------------------------------------------------------------------------
// Each keeps the other items as stored and lets the writer put the result in
// place; the archive is untouched until commit() succeeds.

#include "commands.h"
#include "datlib/safe_path.hpp"

#include <memory>

namespace datx {
namespace {

struct RmArgs {
    ArchiveArgs archive;
    std::vector<std::string> patterns;
};

struct RenameArgs {
    ArchiveArgs archive;
    std::string from, to;
};

struct RepackArgs {
    ArchiveArgs archive;
};

int runRm(const RmArgs &args) {
    Reporter report("rm");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    std::vector<std::string> names;
    for (const datlib::Entry *e : selectEntries(*archive, args.patterns, report))
        names.push_back(e->name);
    if (names.empty()) return report.status();
    auto writer = updateArchive(std::move(*archive), report);
    if (!writer) return report.status();
    for (const std::string &name : names)
        if (auto removed = writer->remove(name); !removed) {
            report.failItem(name, causeOf(removed.error()));
            report.note("archive unchanged");
            return report.status();
        }
    return commitArchive(*writer, report);
}

int runRename(const RenameArgs &args) {
    Reporter report("rename");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    const datlib::Entry *entry = findEntry(*archive, args.from, report);
    const auto to = itemName(args.to, report);
    if (entry == nullptr || !to) return report.status();
    const std::string from = entry->name;
    if (auto taken = archive->find(*to); taken && datlib::compareNames(from, *to) != 0) {
        report.fail(datlib::showPath(args.to) + ": an item of that name is in the archive already");
        return report.status();
    }
    auto writer = updateArchive(std::move(*archive), report);
    if (!writer) return report.status();
    if (auto renamed = writer->rename(from, *to); !renamed) {
        report.fail((args.to.empty() ? "''" : datlib::showPath(args.to)) + ": " +
                    causeOf(renamed.error()));
        return report.status();
    }
    if (const std::string why = datlib::safePath(*to).refusal; !why.empty())
        report.warn(datlib::showName(*to) + ": extract will refuse it: " + why);
    return commitArchive(*writer, report);
}

int runRepack(const RepackArgs &args) {
    Reporter report("repack");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    datlib::WriterOptions options;
    options.compact = true;
    auto writer = updateArchive(std::move(*archive), report, options);
    if (!writer) return report.status();
    return commitArchive(*writer, report);
}

} // namespace

Command addRmCommand(CLI::App &root) {
    auto args = std::make_shared<RmArgs>();
    CLI::App *cmd = root.add_subcommand("rm", "Remove items from an archive");
    cmd->footer("Example:\n  datx rm game.idx 'sounds\\old_*'");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("PATTERN", args->patterns, "Glob patterns of the items to remove")->required();
    return guardedCommand(cmd, [args] { return runRm(*args); });
}

Command addRenameCommand(CLI::App &root) {
    auto args = std::make_shared<RenameArgs>();
    CLI::App *cmd = root.add_subcommand("rename", "Give an item another name");
    cmd->footer("Example:\n  datx rename game.idx 'docs\\readme.txt' 'docs\\README.txt'");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("OLD", args->from, "The item's name now")->required();
    cmd->add_option("NEW", args->to, "Its new name")->required();
    return guardedCommand(cmd, [args] { return runRename(*args); });
}

Command addRepackCommand(CLI::App &root) {
    auto args = std::make_shared<RepackArgs>();
    CLI::App *cmd = root.add_subcommand(
        "repack", "Rewrite an archive with its items back to back, dropping unused bytes");
    cmd->footer(
        "add, rm and rename leave the old bytes in the data file, so that the old index stays\n"
        "valid while they work; repack drops them.\n\nExample:\n  datx repack game.idx");
    addArchiveArgs(*cmd, args->archive);
    return guardedCommand(cmd, [args] { return runRepack(*args); });
}

} // namespace datx
