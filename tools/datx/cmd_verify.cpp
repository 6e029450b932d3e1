// cmd_verify.cpp - datx verify: everything the library relies on, checked
// ----------------------------------------------------------------------------
// The table checks (order, lookup, placement) run on the main thread; the
// item checks, which decode, run on the workers. Findings are printed in
// table order, so the report does not depend on --jobs.

#include "commands.h"
#include "item_kind.h"
#include "json_out.h"
#include "parallel.h"
#include "progress.h"
#include "safe_name.h"
#include "sources.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

namespace datx {
namespace {

constexpr std::size_t kArchiveWide = std::numeric_limits<std::size_t>::max();

struct VerifyArgs {
    ArchiveArgs archive;
    bool json = false;
    unsigned jobs = defaultJobs();
};

struct Finding {
    std::size_t entry; // position in the table, or kArchiveWide
    std::string check;
    std::string message;
};

struct Findings {
    std::vector<Finding> faults;
    std::vector<Finding> notes;
    void fault(std::size_t entry, std::string check, std::string message) {
        faults.push_back({entry, std::move(check), std::move(message)});
    }
};

uint64_t endOf(const datlib::Entry &e) {
    return static_cast<uint64_t>(static_cast<int64_t>(e.offset)) + e.packedSize;
}

// Nothing else tests headerSize: a host that trusts it would read the table from elsewhere.
void checkHeader(const datlib::Archive &archive, Findings &f) {
    const int32_t size = archive.headerSize();
    if (size != static_cast<int32_t>(datlib::kIndexHeaderSize))
        f.fault(kArchiveWide, "header",
                "header: headerSize holds " + std::to_string(size) + ", not " +
                    std::to_string(datlib::kIndexHeaderSize));
}

void checkTable(const datlib::Archive &archive, Findings &f) {
    const auto entries = archive.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const datlib::Entry &e = entries[i];
        if (e.name.size() > datlib::kMaxNameLength)
            f.fault(i, "name", "the name field holds no NUL within its 64 bytes");
        if (i > 0) {
            const int c = datlib::compareNames(entries[i - 1].name, e.name);
            if (c > 0)
                f.fault(i, "order",
                        "out of order: sorts before '" + datlib::showName(entries[i - 1].name) +
                            "', the entry above it");
            else if (c == 0)
                f.fault(i, "order",
                        "the same name as '" + datlib::showName(entries[i - 1].name) +
                            "' under the comparison; a lookup finds only one");
        }
        auto found = archive.find(e.name);
        if (!found) f.fault(i, "lookup", "the library's lookup does not find it");
        // A host may want such a name; it is no fault, but extract will not write it.
        if (std::string why = safePath(e.name).refusal; !why.empty())
            f.notes.push_back({i, "name", "extract will refuse it: " + why});
    }
}

void checkPlacement(const datlib::Archive &archive, Findings &f, std::vector<bool> &readable) {
    const auto entries = archive.entries();
    const uint64_t dataSize = archive.dataSize();
    const uint64_t tableEnd =
        archive.singleFile()
            ? datlib::kIndexHeaderSize + uint64_t{datlib::kEntrySize} * entries.size()
            : 0;
    std::vector<std::size_t> byOffset;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const datlib::Entry &e = entries[i];
        if (e.offset < 0) {
            f.fault(i, "placement", "negative offset " + std::to_string(e.offset));
            readable[i] = false;
            continue;
        }
        if (endOf(e) > dataSize) {
            f.fault(i, "placement",
                    "reaches past the end of the data file (ends at " + std::to_string(endOf(e)) +
                        "; the file holds " + std::to_string(dataSize) + " bytes)");
            readable[i] = false;
        }
        if (e.packedSize == 0) continue;
        if (static_cast<uint64_t>(e.offset) < tableEnd)
            f.fault(i, "overlap", "overlaps the index table at the start of the file");
        byOffset.push_back(i);
    }
    std::stable_sort(byOffset.begin(), byOffset.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].offset < entries[b].offset;
    });
    // Sweep in offset order: an item that starts before the furthest end so far overlaps.
    uint64_t reach = 0, gaps = 0, gapBytes = 0;
    std::size_t reacher = kArchiveWide;
    uint64_t cursor = std::min(tableEnd, dataSize);
    for (std::size_t i : byOffset) {
        const datlib::Entry &e = entries[i];
        const auto start = static_cast<uint64_t>(e.offset);
        if (reacher != kArchiveWide && start < reach)
            f.fault(i, "overlap", "overlaps '" + datlib::showName(entries[reacher].name) + "'");
        const uint64_t end = std::min(endOf(e), dataSize);
        if (start >= dataSize) continue;
        if (start > cursor) {
            ++gaps;
            gapBytes += start - cursor;
        }
        cursor = std::max(cursor, end);
        if (endOf(e) > reach || reacher == kArchiveWide) {
            reach = std::max(reach, endOf(e));
            reacher = i;
        }
    }
    if (gapBytes > 0)
        f.notes.push_back({kArchiveWide, "uncovered",
                           std::to_string(gapBytes) + " bytes of the data file in " +
                               std::to_string(gaps) + (gaps == 1 ? " gap are" : " gaps are") +
                               " covered by no entry"});
    // Behind every item: what an add that was stopped leaves, harmless until repack drops it.
    if (cursor < dataSize)
        f.notes.push_back({kArchiveWide, "trailing",
                           "the last " + std::to_string(dataSize - cursor) +
                               " bytes of the data file are covered by no entry (left by an add "
                               "that did not finish, say; repack drops them)"});
}

// Out of memory is no fault of the item: it stops the check of that item.
void throwIfOutOfMemory(const datlib::Error &e) {
    if (e.kind == datlib::ErrorKind::OutOfMemory) throw std::bad_alloc();
}

// The decoding checks of one item; empty when it is sound.
std::vector<Finding> itemFaults(const datlib::Archive &archive, const datlib::Entry &e,
                                std::size_t i) {
    std::vector<Finding> out;
    if (e.codec == datlib::kCodecAdpcm) {
        const uint64_t limit = datlib::adpcm::decodedLimit(e.packedSize);
        if (limit < e.unpackedSize)
            out.push_back({i, "adpcm",
                           "\"ADPC\" item too short: " + std::to_string(e.packedSize) +
                               " stored bytes give " + std::to_string(limit) +
                               " bytes of sound, the entry says " +
                               std::to_string(e.unpackedSize)});
        return out;
    }
    auto item = archive.read(e);
    if (!item) {
        throwIfOutOfMemory(item.error());
        out.push_back({i, e.codec == datlib::kCodecPkzip ? "pkzp" : "read", causeOf(item.error())});
        return out;
    }
    if (datlib::bmpInfo(*item)) {
        auto dib = archive.dib(e);
        if (!dib) {
            throwIfOutOfMemory(dib.error());
            out.push_back({i, "bitmap", "the bitmap loader refuses it: " + causeOf(dib.error())});
        }
    }
    return out;
}

// What a worker learns of one item.
struct ItemCheck {
    std::vector<Finding> faults;
    bool outOfMemory = false; // not checked
};

ItemCheck checkItem(const datlib::Archive &archive, const datlib::Entry &e, std::size_t i) {
    try {
        return {itemFaults(archive, e, i)};
    } catch (const std::bad_alloc &) {
        return {{}, true}; // allocates nothing
    }
}

std::string findingLine(const datlib::Archive &archive, const Finding &f) {
    if (f.entry == kArchiveWide) return f.message;
    return datlib::showName(archive.entries()[f.entry].name) + ": " + f.message;
}

void findingJson(JsonOut &j, const datlib::Archive &archive, const Finding &f) {
    j.beginObject().field("check", f.check).field("message", f.message).key("entry");
    if (f.entry == kArchiveWide)
        j.value(nullptr);
    else
        j.value(datlib::showName(archive.entries()[f.entry].name));
    j.endObject();
}

int runVerify(const VerifyArgs &args) {
    Reporter report("verify");
    auto opened = loadArchive(args.archive);
    if (!opened) {
        const std::string why = opened.error().message();
        if (args.json) {
            JsonOut j;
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
    Findings f;
    checkHeader(archive, f);
    checkTable(archive, f);
    std::vector<bool> readable(entries.size(), true);
    checkPlacement(archive, f, readable);

    Progress progress("verify", entries.size());
    std::vector<std::size_t> unchecked;
    orderedParallel(
        entries.size(), args.jobs,
        [&](std::size_t i) {
            return readable[i] ? checkItem(archive, entries[i], i) : ItemCheck{};
        },
        [&](std::size_t i) { return readable[i] ? datlib::readSize(entries[i]) : 0; },
        [&](std::size_t i, ItemCheck found) {
            progress.step();
            if (found.outOfMemory) {
                report.failItem(entries[i].name, "not checked: out of memory");
                unchecked.push_back(i);
            }
            for (Finding &x : found.faults)
                f.faults.push_back(std::move(x));
        });
    wipeProgressLine();
    std::stable_sort(f.faults.begin(), f.faults.end(), [](const Finding &a, const Finding &b) {
        return (a.entry == kArchiveWide ? 0 : a.entry + 1) <
               (b.entry == kArchiveWide ? 0 : b.entry + 1);
    });

    const bool ok = f.faults.empty() && unchecked.empty();
    if (args.json) {
        JsonOut j;
        j.beginObject()
            .field("archive", datlib::showPath(datlib::pathToUtf8(archive.indexPath())))
            .field("data", datlib::showPath(datlib::pathToUtf8(archive.dataPath())))
            .field("entries", entries.size())
            .key("faults")
            .beginArray();
        for (const Finding &x : f.faults)
            findingJson(j, archive, x);
        j.endArray().key("notes").beginArray();
        for (const Finding &x : f.notes)
            findingJson(j, archive, x);
        j.endArray().key("unchecked").beginArray();
        for (const std::size_t i : unchecked)
            j.value(datlib::showName(entries[i].name));
        j.endArray().field("ok", ok).endObject();
        std::printf("%s\n", j.text().c_str());
    } else {
        for (const Finding &x : f.faults)
            std::printf("%s\n", findingLine(archive, x).c_str());
        for (const Finding &x : f.notes)
            std::printf("note: %s\n", findingLine(archive, x).c_str());
        std::printf("%s: %zu %s, ",
                    datlib::showPath(datlib::pathToUtf8(archive.indexPath())).c_str(),
                    entries.size(), entries.size() == 1 ? "entry" : "entries");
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
        "1 otherwise.\n\n"
        "Example:\n  datx verify game.idx --json");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_flag("--json", args->json, "One JSON object: faults, notes, items not checked, ok");
    addJobsOption(*cmd, args->jobs);
    return guardedCommand(cmd, [args] { return runVerify(*args); });
}

} // namespace datx
