// cmd_edit.cpp - datx rm, rename and repack: changing an archive in place
// ----------------------------------------------------------------------------
// Each keeps the other items as stored and lets the writer put the result in
// place; the archive is untouched until commit() succeeds.

#include "commands.h"
#include "datlib/safe_path.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace datx {
namespace {

// Holds the rm, rename and repack subcommands. An add function declares the options, which fill an
// argument struct as the command line is parsed, and the callback then hands that struct to the
// matching run function. There a WriteTarget supplies the archive to read and, when the run may
// change it, a writer. Changes are given to the writer first and commitTarget() comes last, so any
// earlier return leaves the archive as it was. Without a writer the same checks and messages run
// but nothing is committed.
struct RmArgs {
    ArchiveArgs archive;
    std::vector<std::string> patterns;
    SelectArgs select;
    bool force = false;
    WriteArgs write;
};

struct RenameArgs {
    ArchiveArgs archive;
    std::string from, to;
    WriteArgs write;
};

struct RepackArgs {
    ArchiveArgs archive;
    WriteArgs write;
};

std::string shownArchive(const ArchiveArgs &args) {
    return datlib::showPath(args.index);
}

int runRm(const RmArgs &args) {
    Reporter report("rm");
    WriteTarget target(args.archive, args.write, report);
    if (target.read == nullptr) return report.status();
    // --force only changes how a pattern that selects nothing counts: as a warning the run goes
    // on, as a failure it stops at the check below.
    std::vector<const datlib::Entry *> chosen = selectEntries(
        *target.read, args.patterns, args.select, report, args.force ? Miss::Warns : Miss::Fails);
    // A pattern that missed may be a typo for items the user wanted gone with the others.
    if (report.failed()) {
        // Said only when something else was selected; otherwise there was nothing that could have
        // been removed.
        if (!chosen.empty()) report.note("archive unchanged");
        return report.status();
    }
    // Reached with --force when every pattern missed. Returning here keeps an archive from being
    // committed with no change in it.
    if (chosen.empty()) return report.status();
    uint64_t freed = 0;
    for (const datlib::Entry *e : chosen) {
        verboseLine(args.write, (args.write.dryRun ? "would remove " : "removed ") +
                                    datlib::showName(e->name) + " (" +
                                    datlib::codecLabel(e->codec) + ", " + shownSize(e->packedSize) +
                                    " stored)");
        // Adds up stored sizes in 64 bits, as many 32-bit sizes can pass 4 GiB together. It is not
        // how much the data file shrinks: the bytes stay there until a repack.
        freed += e->packedSize;
        if (target.writer)
            if (auto removed = target.writer->remove(e->name); !removed) {
                report.failItem(e->name, causeOf(removed.error()));
                // Removals already given to the writer are dropped with it, since commitTarget()
                // is not reached: either all the chosen items go or none.
                report.note("archive unchanged");
                return report.status();
            }
    }
    if (target.writer && !commitTarget(*target.writer, report)) return report.status();
    const std::string what = itemCount(chosen.size()) + " (" + shownSize(freed) + " stored) from " +
                             shownArchive(args.archive);
    summarize(args.write, "removed " + what, "would remove " + what);
    return report.status();
}

int runRename(const RenameArgs &args) {
    Reporter report("rename");
    WriteTarget target(args.archive, args.write, report);
    if (target.read == nullptr) return report.status();
    const datlib::Archive *archive = target.read;
    const datlib::Entry *entry = findEntry(*archive, args.from, report);
    const auto to = itemName(args.to, report);
    // Tested only after both names were looked at, so one run can report a bad OLD and a bad NEW
    // together.
    if (entry == nullptr || !to) return report.status();
    // The name as the archive spells it, which may differ in case from what was typed. It is a
    // copy, so the messages after the rename and the commit do not lean on the entry.
    const std::string from = entry->name;
    // A change of case alone finds the item itself: 'docs\readme.txt' to 'docs\README.txt'
    // compares equal to the old name and goes on. Only a name held by a different item is refused.
    if (auto taken = archive->find(*to); taken && datlib::compareNames(from, *to) != 0) {
        report.fail(datlib::showPath(args.to) + ": an item of that name is in the archive already");
        return report.status();
    }
    if (auto valid = datlib::checkName(*to); !valid) {
        // What the writer's rename would refuse, said alike by a dry run.
        report.fail((args.to.empty() ? "''" : datlib::showPath(args.to)) + ": " +
                    causeOf(valid.error()));
        return report.status();
    }
    if (target.writer)
        if (auto renamed = target.writer->rename(from, *to); !renamed) {
            report.fail((args.to.empty() ? "''" : datlib::showPath(args.to)) + ": " +
                        causeOf(renamed.error()));
            return report.status();
        }
    // A warning and not a failure, because the archive can hold names that are no good as file
    // paths. extract puts its file names through the same safePath().
    if (const std::string why = datlib::safePath(*to).refusal; !why.empty())
        report.warn(datlib::showName(*to) + ": extract will refuse it: " + why);
    const std::string what = datlib::showName(from) + " to " + datlib::showName(*to);
    verboseLine(args.write, (args.write.dryRun ? "would rename " : "renamed ") + what);
    if (target.writer && !commitTarget(*target.writer, report)) return report.status();
    summarize(args.write, "renamed " + what + " in " + shownArchive(args.archive),
              "would rename " + what + " in " + shownArchive(args.archive));
    return report.status();
}

int runRepack(const RepackArgs &args) {
    Reporter report("repack");
    datlib::WriterOptions options;
    // Makes the writer lay the items out anew instead of leaving unused bytes between them;
    // without it a repack would have nothing to drop.
    options.compact = true;
    WriteTarget target(args.archive, args.write, report, options);
    if (target.read == nullptr) return report.status();
    uint64_t kept = 0;
    for (const datlib::Entry &e : target.read->entries()) {
        verboseLine(args.write, (args.write.dryRun ? "would copy " : "copied ") +
                                    datlib::showName(e.name) + " (" + datlib::codecLabel(e.codec) +
                                    ", " + shownSize(e.packedSize) + ")");
        kept += e.packedSize;
    }
    // This and the sizes below are taken before the commit, so that they describe the archive as
    // it was.
    const std::size_t count = target.read->entries().size();
    // A one-file archive's data begins with its index.
    const uint64_t table = target.read->singleFile()
                               ? datlib::kIndexHeaderSize + datlib::kEntrySize * uint64_t(count)
                               : 0;
    // The index of a one-file archive is not unused space, so it is left out: 10000 bytes with a
    // 400-byte table count as 9600. std::min turns a table larger than the data into 0 where the
    // unsigned subtraction would wrap.
    const uint64_t before = target.read->dataSize() - std::min(table, target.read->dataSize());
    if (target.writer && !commitTarget(*target.writer, report)) return report.status();
    const std::string what =
        shownArchive(args.archive) + ": " + itemCount(count) + ", " + shownSize(kept) + " stored";
    // With 9600 bytes before and 9000 kept, 600 are dropped. Entries that share stored bytes are
    // each counted in full, so kept can be the larger; the result is then 0.
    const uint64_t unused = before > kept ? before - kept : 0;
    summarize(args.write, "repacked " + what + " (" + shownSize(unused) + " dropped)",
              "would repack " + what + " (" + shownSize(unused) + " to drop)");
    return report.status();
}

} // namespace

Command addRmCommand(CLI::App &root) {
    // The options write into this struct when the command line is parsed, after this function has
    // returned. The callback's copy of the pointer keeps it alive until then.
    auto args = std::make_shared<RmArgs>();
    CLI::App *cmd = root.add_subcommand("rm", "Remove items from an archive");
    cmd->footer("When an argument selects nothing, nothing is removed (unless --force).\n\n"
                "Examples:\n  datx rm game.idx 'sounds\\old_*'\n"
                "  datx rm game.idx docs --exclude 'docs\\readme.txt'");
    addArchiveToChangeArgs(*cmd, args->archive);
    // Required here, though list and extract let it be left out: rm without a pattern must not
    // come to mean every item.
    cmd->add_option("PATTERN", args->patterns,
                    "The items to remove: an item's name, a folder's (everything in it), or a glob")
        ->type_name("PATTERN")
        ->required();
    addSelectOptions(*cmd, args->select);
    cmd->add_flag("-f,--force", args->force,
                  "Remove what the other arguments select when one selects nothing");
    addWriteArgs(*cmd, args->write);
    return guardedCommand(cmd, [args] { return runRm(*args); });
}

Command addRenameCommand(CLI::App &root) {
    auto args = std::make_shared<RenameArgs>();
    CLI::App *cmd = root.add_subcommand("rename", "Give an item another name");
    cmd->footer("Example:\n  datx rename game.idx 'docs\\readme.txt' 'docs\\README.txt'");
    addArchiveToChangeArgs(*cmd, args->archive);
    cmd->add_option("OLD", args->from, "The item's name now")->type_name("NAME")->required();
    cmd->add_option("NEW", args->to, "Its new name")->type_name("NAME")->required();
    addWriteArgs(*cmd, args->write);
    return guardedCommand(cmd, [args] { return runRename(*args); });
}

Command addRepackCommand(CLI::App &root) {
    auto args = std::make_shared<RepackArgs>();
    CLI::App *cmd = root.add_subcommand(
        "repack", "Rewrite an archive with its items back to back, dropping unused bytes");
    cmd->footer(
        "add, rm and rename leave the old bytes in the data file, so that the old index stays\n"
        "valid while they work; repack drops them.\n\nExample:\n  datx repack game.idx");
    addArchiveToChangeArgs(*cmd, args->archive);
    addWriteArgs(*cmd, args->write);
    return guardedCommand(cmd, [args] { return runRepack(*args); });
}

} // namespace datx
