// cmd_list.cpp - datx list: a row per entry, or JSON for scripts
// ----------------------------------------------------------------------------

#include "commands.h"
#include "json_out.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace datx {
namespace {

// Lists the entries that the patterns select, as a table, as bare names or as one JSON object. The
// rows are pointers into the opened archive, so sorting moves no entries and the archive must
// outlive them. Sorting comes before the choice of output, so all three forms share one order. The
// table and the JSON end in totals over the selected rows, not over the whole archive.
enum class SortKey { Index, Name, Offset, Size, Ratio };

struct ListArgs {
    ArchiveArgs archive;
    std::vector<std::string> patterns;
    SelectArgs select;
    SortKey sort = SortKey::Index;
    bool json = false;
    bool quiet = false;
};

// 300 bytes packed from 1200 give "25.0%", and an item that grew shows more than 100%. An unpacked
// size of 0 has no ratio and gives "-".
std::string ratioText(uint64_t packed, uint64_t unpacked) {
    if (unpacked == 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%",
                  100.0 * static_cast<double>(packed) / static_cast<double>(unpacked));
    return buf;
}

// The sort key behind --sort=ratio. Empty items count as 0 and come first; dividing 0 by 0 would
// give a NaN, which has no place in an ordering and would break the sort.
double ratioOf(const datlib::Entry &e) {
    return e.unpackedSize == 0 ? 0.0 : static_cast<double>(e.packedSize) / e.unpackedSize;
}

void sortEntries(std::vector<const datlib::Entry *> &rows, SortKey key) {
    // Stable, so rows that compare equal keep the order they came in.
    auto by = [&](auto less) { std::stable_sort(rows.begin(), rows.end(), less); };
    switch (key) {
    // Nothing to do: the rows are left as selectEntries() gave them.
    case SortKey::Index:
        break;
    case SortKey::Name:
        by([](auto *a, auto *b) { return datlib::compareNames(a->name, b->name) < 0; });
        break;
    case SortKey::Offset:
        by([](auto *a, auto *b) { return a->offset < b->offset; });
        break;
    // Size means the unpacked size, smallest first.
    case SortKey::Size:
        by([](auto *a, auto *b) { return a->unpackedSize < b->unpackedSize; });
        break;
    case SortKey::Ratio:
        by([](auto *a, auto *b) { return ratioOf(*a) < ratioOf(*b); });
        break;
    }
}

// Adds one complete object, so the caller must have an array open. The ratio is left for the
// reader to work out from the two sizes.
void entryJson(JsonOut &j, const datlib::Entry &e) {
    j.beginObject()
        .field("name", datlib::showName(e.name))
        .field("codec", datlib::codecText(e.codec))
        .field("codecName", datlib::codecLabel(e.codec));
    j.field("offset", e.offset)
        .field("packedSize", e.packedSize)
        .field("unpackedSize", e.unpackedSize)
        .field("position", e.position)
        .endObject();
}

// Turns everything into text first, because a column's width is known only once its heading, its
// items and its total are all there.
void printTable(const std::vector<const datlib::Entry *> &rows) {
    struct Row {
        std::string cells[6];
    };
    std::vector<Row> table;
    table.push_back({{"Name", "Codec", "Packed", "Unpacked", "Ratio", "Offset"}});
    // 64 bits wide, since the 32-bit sizes of many items can add up to more than 4 GiB.
    uint64_t packed = 0, unpacked = 0;
    for (const auto *e : rows) {
        table.push_back({{datlib::showName(e->name), datlib::codecLabel(e->codec),
                          std::to_string(e->packedSize), std::to_string(e->unpackedSize),
                          ratioText(e->packedSize, e->unpackedSize), std::to_string(e->offset)}});
        packed += e->packedSize;
        unpacked += e->unpackedSize;
    }
    // The ratio is that of the sums, not the mean of the rows: 100 of 200 and 300 of 300 make 400
    // of 500, which is 80.0% and not 75.0%. With no rows it reads "0 items" and "-".
    table.push_back(
        {{std::to_string(rows.size()) + (rows.size() == 1 ? " item" : " items"), "",
          std::to_string(packed), std::to_string(unpacked), ratioText(packed, unpacked), ""}});
    // Widths in characters: every code page 1252 byte is one UTF-8 character.
    auto width = [](const std::string &s) {
        // Counts the bytes that begin a character by skipping UTF-8 continuation bytes, whose top
        // bits are 10. An e with an acute accent is C3 A9 and counts once; size() would make its
        // row one column short.
        return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    std::size_t w[6] = {};
    for (const Row &r : table)
        for (int c = 0; c < 6; ++c)
            w[c] = std::max(w[c], width(r.cells[c]));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Row &r = table[i];
        std::string line;
        for (int c = 0; c < 6; ++c) {
            // Cannot go below zero, as w[c] is the largest width found in this column.
            const std::string pad(w[c] - width(r.cells[c]), ' ');
            const bool text = c < 2; // name and codec read from the left, numbers from the right
            if (c) line += "  ";
            line += text ? r.cells[c] + pad : pad + r.cells[c];
        }
        // The totals row has an empty Offset cell that was padded to full width; this takes those
        // blanks off.
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

int runList(const ListArgs &args) {
    Reporter report("list");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    auto rows = selectEntries(*archive, args.patterns, args.select, report);
    // An empty selection is not a reason to stop: the chosen form is still printed, and the exit
    // status comes from the reporter.
    sortEntries(rows, args.sort);
    if (args.json) {
        JsonOut j;
        j.beginObject()
            .field("archive", datlib::showPath(datlib::pathToUtf8(archive->indexPath())))
            .field("data", datlib::showPath(datlib::pathToUtf8(archive->dataPath())))
            .key("entries")
            .beginArray();
        uint64_t packed = 0, unpacked = 0;
        for (const auto *e : rows) {
            entryJson(j, *e);
            packed += e->packedSize;
            unpacked += e->unpackedSize;
        }
        // The first endObject() closes the totals, the second the whole document.
        j.endArray()
            .key("totals")
            .beginObject()
            .field("items", rows.size())
            .field("packedSize", packed)
            .field("unpackedSize", unpacked)
            .endObject()
            .endObject();
        std::printf("%s\n", j.text().c_str());
    } else if (args.quiet) {
        for (const auto *e : rows)
            std::printf("%s\n", datlib::showName(e->name).c_str());
    } else {
        printTable(rows);
    }
    return report.status();
}

} // namespace

Command addListCommand(CLI::App &root) {
    auto args = std::make_shared<ListArgs>();
    CLI::App *cmd = root.add_subcommand("list", "List the entries of an archive");
    cmd->footer("Example:\n  datx list game.idx 'sounds\\*.wav' --sort=size\n"
                "  datx list game.idx docs --exclude '*.bak'");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("PATTERN", args->patterns,
                    "Only these entries: an item's name, a folder's, or a glob (* ? [...]); "
                    "case does not matter")
        ->type_name("PATTERN");
    addSelectOptions(*cmd, args->select);
    addWordOption<SortKey>(*cmd, "--sort", args->sort,
                           {{"index", SortKey::Index},
                            {"name", SortKey::Name},
                            {"offset", SortKey::Offset},
                            {"size", SortKey::Size},
                            {"ratio", SortKey::Ratio}},
                           "Row order: index (as stored), name, offset, size or ratio");
    CLI::Option *json =
        cmd->add_flag("--json", args->json, "One JSON object: archive, data file, entries, totals");
    // The parser refuses --quiet together with --json, so the order in which runList() tests them
    // does not matter.
    cmd->add_flag("-q,--quiet", args->quiet, "Names only, one per line")->excludes(json);
    return guardedCommand(cmd, [args] { return runList(*args); });
}

} // namespace datx
