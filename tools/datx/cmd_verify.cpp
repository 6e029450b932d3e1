// cmd_verify.cpp - datx verify: the library's checks of an archive, reported
// ----------------------------------------------------------------------------
// The checks are verifyArchive()'s (datlib/verify.hpp); here they are printed,
// in table order, so the report does not depend on --jobs.

#include "commands.h"
#include "json_out.h"
#include "parallel.h"
#include "progress.h"
#include "sources.h"

#include "datlib/verify.hpp"

#include <cstdio>
#include <memory>

namespace datx {
namespace {

// Checks one archive and prints the outcome as text or as a single JSON object. The parser fills
// one argument struct, and the action then opens the archive, turns the exclusions into table
// indices, runs the library's check with them and prints what comes back. Findings and unchecked
// items name entries by their index in the opened archive's table, so that archive has to stay
// alive until the printing is done. Notes are printed beside the faults, and problems met along
// the way go through the Reporter, whose state also counts towards the exit status.
struct VerifyArgs {
    ArchiveArgs archive;
    SelectArgs select;
    bool json = false;
    unsigned jobs = defaultJobs();
};

// The sentinel has to be ruled out first, because otherwise f.entry is used as an index into the
// table.
std::string findingLine(const datlib::Archive &archive, const datlib::Finding &f) {
    if (f.entry == datlib::kWholeArchive) return f.message;
    return datlib::showName(archive.entries()[f.entry].name) + ": " + f.message;
}

// The "entry" key is written in both cases, with null for a finding about the whole archive, so a
// reader of the JSON can tell that from an item's name.
void findingJson(JsonOut &j, const datlib::Archive &archive, const datlib::Finding &f) {
    j.beginObject().field("check", f.check).field("message", f.message).key("entry");
    if (f.entry == datlib::kWholeArchive)
        j.value(nullptr);
    else
        j.value(datlib::showName(archive.entries()[f.entry].name));
    j.endObject();
}

int runVerify(const VerifyArgs &args) {
    Reporter report("verify");
    auto opened = loadArchive(args.archive);
    if (!opened) {
        // With --json, an archive that does not open still gives one object on standard output,
        // with ok false and a single fault, but without the data, entries, notes or unchecked
        // keys.
        const std::string why = opened.error().message();
        if (args.json) {
            JsonOut j;
            // There is no archive to ask for its path yet, so the path is shown as it was typed.
            j.beginObject()
                .field("archive", datlib::showPath(args.archive.index))
                .field("ok", false)
                .key("faults")
                .beginArray()
                .beginObject()
                .field("check", "index")
                .field("message", why)
                .endObject()
                .endArray()
                .endObject();
            std::printf("%s\n", j.text().c_str());
        }
        report.fail(why);
        return report.status();
    }
    const datlib::Archive &archive = *opened;
    const auto entries = archive.entries();
    // What --exclude selects is left out of the checks and of the report.
    std::vector<std::size_t> leaveOut;
    // Without exclusions leaveOut stays empty and the whole table is checked.
    if (!args.select.excludes.empty()) {
        // Selected entries are pointers into this same table, so subtracting its start gives their
        // index. With four entries and the second excluded, kept is 1, 0, 1, 1 and leaveOut
        // becomes {1}.
        std::vector<bool> kept(entries.size(), false);
        for (const datlib::Entry *e : selectEntries(archive, {}, args.select, report))
            kept[static_cast<std::size_t>(e - entries.data())] = true;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (!kept[i]) leaveOut.push_back(i);
    }
    datlib::VerifyReport f;
    {
        // The inner block ends the progress display before any of the report is printed.
        Progress progress("verify", entries.size());
        std::size_t shown = 0;
        f = datlib::verifyArchive(
            archive, args.jobs,
            [&](std::size_t checked, std::size_t) {
                // The callback receives a running total while the display takes single steps, so
                // shown remembers how far it has come. A total going from 3 to 7 makes four steps,
                // and one that is not above shown makes none.
                for (; shown < checked; ++shown)
                    progress.step();
                return true;
            },
            leaveOut);
    }
    // This has to come before ok is worked out, since ok asks the report whether anything failed.
    for (const std::size_t i : f.unchecked)
        report.failItem(entries[i].name, "not checked: out of memory");
    const std::vector<std::size_t> &unchecked = f.unchecked;

    // The report's state matters too: an --exclude text that could not be read was reported during
    // selection, and makes this false even for an archive without faults.
    const bool ok = f.ok() && !report.failed();
    if (args.json) {
        JsonOut j;
        j.beginObject()
            .field("archive", datlib::showPath(datlib::pathToUtf8(archive.indexPath())))
            .field("data", datlib::showPath(datlib::pathToUtf8(archive.dataPath())))
            .field("entries", entries.size())
            .field("excluded", leaveOut.size())
            .key("faults")
            .beginArray();
        for (const datlib::Finding &x : f.faults)
            findingJson(j, archive, x);
        j.endArray().key("notes").beginArray();
        for (const datlib::Finding &x : f.notes)
            findingJson(j, archive, x);
        j.endArray().key("unchecked").beginArray();
        for (const std::size_t i : unchecked)
            j.value(datlib::showName(entries[i].name));
        j.endArray().field("ok", ok).endObject();
        std::printf("%s\n", j.text().c_str());
    } else {
        for (const datlib::Finding &x : f.faults)
            std::printf("%s\n", findingLine(archive, x).c_str());
        for (const datlib::Finding &x : f.notes)
            std::printf("note: %s\n", findingLine(archive, x).c_str());
        // The line is put together from parts, each later one bringing its own comma, for example
        // "game.idx: 12 entries, 1 excluded, 2 faults, 1 note".
        std::printf("%s: %zu %s, ",
                    datlib::showPath(datlib::pathToUtf8(archive.indexPath())).c_str(),
                    entries.size(), entries.size() == 1 ? "entry" : "entries");
        if (!leaveOut.empty()) std::printf("%zu excluded, ", leaveOut.size());
        if (f.faults.empty())
            std::printf("no faults");
        else
            std::printf("%zu %s", f.faults.size(), f.faults.size() == 1 ? "fault" : "faults");
        if (!f.notes.empty())
            std::printf(", %zu %s", f.notes.size(), f.notes.size() == 1 ? "note" : "notes");
        if (!unchecked.empty()) std::printf(", %zu not checked", unchecked.size());
        std::printf("\n");
    }
    return ok ? kExitOk : kExitFailure;
}

} // namespace

// The parser writes into the struct after this function has returned, so it lives on the heap, and
// the action's copy of the shared pointer keeps it alive.
Command addVerifyCommand(CLI::App &root) {
    auto args = std::make_shared<VerifyArgs>();
    CLI::App *cmd =
        root.add_subcommand("verify", "Check an archive the way the library will use it");
    cmd->footer(
        "Checks the header, the table's order under the library's name comparison and that its\n"
        "lookup finds every name, items that overlap or reach past the end of the data file,\n"
        "\"PKZP\" streams that do not expand to their size, \"ADPC\" items too short for their\n"
        "size, and BMP items that the bitmap loader refuses. Bytes that no entry covers, and\n"
        "names that extract refuses, are notes: no fault. Exit status 0 when nothing is wrong,\n"
        "1 otherwise. --exclude leaves items out: they are not decoded and nothing is told of\n"
        "them, though the table around them is still checked.\n\n"
        "Example:\n  datx verify game.idx --json");
    addArchiveArgs(*cmd, args->archive);
    // The false leaves out --glob and --literal, so exclusions are read in the automatic way.
    addSelectOptions(*cmd, args->select, false);
    cmd->add_flag("--json", args->json,
                  "One JSON object: faults, notes, items not checked, items excluded, ok");
    addJobsOption(*cmd, args->jobs);
    return guardedCommand(cmd, [args] { return runVerify(*args); });
}

} // namespace datx
