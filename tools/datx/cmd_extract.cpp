// cmd_extract.cpp - datx extract: items into files, refusing hostile names
// ----------------------------------------------------------------------------
// Items are decoded on the worker threads, the biggest first, and written
// from them too; what is reported comes back to the main thread in index
// order, so the messages do not depend on --jobs.

#include "commands.h"
#include "datlib/safe_path.hpp"
#include "datlib/wav.hpp"
#include "os.h"
#include "parallel.h"
#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

namespace datx {
namespace {

struct ExtractArgs {
    ArchiveArgs archive;
    std::vector<std::string> patterns;
    SelectArgs select;
    std::string dir = ".";
    uint32_t rate = datlib::kDefaultRate;
    bool raw = false;
    bool lzss = false;
    bool force = false;
    bool verbose = false;
    bool quiet = false;
    bool dryRun = false;
    unsigned jobs = defaultJobs();
};

// Kept means that the file existed already and was left alone. Refused covers names turned down by
// safePath() or by the output folder, Failed whatever else went wrong.
enum class Fate { Written, Kept, Refused, Failed };

struct Outcome {
    Fate fate = Fate::Written;
    std::string message;
    std::string path; // UTF-8, relative to DIR
};

datlib::Result<datlib::Bytes> itemBytes(const datlib::Archive &archive, const datlib::Entry &entry,
                                        const ExtractArgs &args) {
    if (args.raw) return archive.readStored(entry);
    if (args.lzss && entry.codec == datlib::kCodecLzss) {
        auto stored = archive.readStored(entry);
        if (!stored) return stored;
        auto decoded = datlib::lzss::decode(*stored, entry.unpackedSize);
        if (!decoded) {
            datlib::Error e = std::move(decoded).error();
            e.entry = entry.name;
            return e;
        }
        return decoded;
    }
    return archive.read(entry);
}

// The file an item becomes: sound is a WAV file, NAME.wav.
std::string fileName(const datlib::Entry &entry, const ExtractArgs &args) {
    const bool sound = entry.codec == datlib::kCodecAdpcm && !args.raw;
    return sound ? datlib::soundFileName(entry.name) : entry.name;
}

// The first 'count' parts of a path, '/' between them.
std::string joined(const std::vector<std::string> &parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += out.empty() ? parts[i] : "/" + parts[i];
    return out;
}

// A path relative to the output folder 'dir' as the user finds it on disk.
std::string underDir(const std::string &dir, const std::string &relative) {
    if (dir.empty() || dir == ".") return relative;
    const char last = dir.back();
    return (last == '/' || last == '\\' ? dir : dir + "/") + relative;
}

// Why an item is not written when its path meets an earlier item's (as 'c' says); empty when not.
std::string clashMessage(const datlib::Clash &c, const std::vector<const datlib::Entry *> &selected,
                         const std::vector<datlib::SafePath> &paths, const std::string &dir) {
    const std::string where = underDir(dir, joined(paths[c.with].parts, c.depth));
    std::string why;
    switch (c.kind) {
    case datlib::Clash::Kind::None:
        return {};
    case datlib::Clash::Kind::SameFile:
        why = "both would be " + where;
        break;
    case datlib::Clash::Kind::FolderOfFile:
        why = where + " would be that file and this item's folder";
        break;
    case datlib::Clash::Kind::FileOfFolder:
        why = where + " would be this file and that item's folder";
        break;
    }
    return "not extracted: clashes with " + datlib::showName(selected[c.with]->name) + " (" + why +
           ")";
}

Outcome writeOne(const datlib::Archive &archive, const datlib::Entry &entry,
                 const datlib::SafePath &path, const ExtractArgs &args, os::OutputDir &out) {
    auto bytes = itemBytes(archive, entry, args);
    if (!bytes) return {Fate::Failed, causeOf(bytes.error()), {}};
    if (entry.codec == datlib::kCodecAdpcm && !args.raw)
        *bytes = datlib::wavImage(*bytes, args.rate);

    const std::string shownPath = joined(path.parts, path.parts.size());
    const os::WriteOutcome w = out.write(path.parts, *bytes, args.force);
    switch (w.status) {
    case os::WriteStatus::Written:
        return {Fate::Written, {}, shownPath};
    case os::WriteStatus::Exists:
        return {Fate::Kept, w.message, shownPath};
    case os::WriteStatus::Refused:
        return {Fate::Refused, "refused: " + w.message, shownPath};
    case os::WriteStatus::Failed:
        break;
    }
    // The file (or folder) that could not be written, as the user finds it on disk; left out
    // when it reads as the item's name already.
    const std::string where = underDir(args.dir, w.folder.empty() ? shownPath : w.folder);
    if (where == datlib::showName(entry.name)) return {Fate::Failed, w.message, shownPath};
    return {Fate::Failed, where + ": " + w.message, shownPath};
}

// Runs on the workers, so nothing may leave it; out of memory fails this item only.
Outcome extractOne(const datlib::Archive &archive, const datlib::Entry &entry,
                   const datlib::SafePath &path, const ExtractArgs &args, os::OutputDir &out) {
    try {
        return writeOne(archive, entry, path, args, out);
    } catch (const std::bad_alloc &) {
        return {Fate::Failed, "out of memory", {}}; // short enough to need no block
    }
}

// The biggest items first: started last, one of them alone would hold up the end.
std::vector<std::size_t> biggestFirst(const std::vector<const datlib::Entry *> &selected,
                                      bool raw) {
    // Holds positions in selected. Sizes 5, 9, 5 give 1, 0, 2: the stable sort leaves equal sizes
    // in index order.
    std::vector<std::size_t> order(selected.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const auto size = [&](std::size_t i) {
        return raw ? selected[i]->packedSize : datlib::readSize(*selected[i]);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
    return order;
}

// What a real run would do with the file at 'parts' below 'dir', found without writing: the
// same outcomes, and the same words, as OutputDir::write() gives.
Outcome planOne(const std::string &dir, const datlib::SafePath &path, bool force) {
    namespace fs = std::filesystem;
    fs::path at = datlib::pathFromUtf8(dir.empty() ? "." : dir);
    std::string walked;
    std::error_code ec;
    const std::string shown = joined(path.parts, path.parts.size());
    for (std::size_t i = 0; i < path.parts.size(); ++i) {
        const bool leaf = i + 1 == path.parts.size();
        walked += (walked.empty() ? "" : "/") + path.parts[i];
        at /= datlib::pathFromUtf8(path.parts[i]);
        const fs::file_status st = fs::symlink_status(at, ec);
        if (ec || !fs::exists(st)) return {Fate::Written, "would write", shown}; // made then
        if (fs::is_symlink(st))
            return {Fate::Refused,
                    leaf ? "refused: would replace the symbolic link " + path.parts[i]
                         : "refused: would pass through the symbolic link " + walked,
                    shown};
        if (!leaf && !fs::is_directory(st))
            return {Fate::Failed, underDir(dir, walked) + ": cannot open the folder: not a folder",
                    shown};
        if (leaf && fs::is_directory(st))
            return {Fate::Failed, "a folder of that name exists", shown};
    }
    if (!force) return {Fate::Kept, "exists; kept (--force replaces it)", shown};
    return {Fate::Written, "would replace", shown};
}

// What a run would say of DIR that a dry run, which makes no folder, finds beforehand: DIR, or a
// folder on the way to it, is a file. Empty when the folders can be there.
std::string outputDirFault(const std::string &dir) {
    namespace fs = std::filesystem;
    const fs::path wanted = datlib::pathFromUtf8(dir.empty() ? "." : dir);
    std::error_code ec;
    for (fs::path at = wanted; !at.empty(); at = at.parent_path()) {
        const fs::file_status st = fs::status(at, ec);
        if (fs::is_directory(st)) return {};
        if (fs::exists(st))
            return dir +
                   (at == wanted ? ": cannot open the folder: " : ": cannot make the folder: ") +
                   os::errorText(ENOTDIR);
        if (at == at.parent_path()) break;
    }
    return {};
}

int runExtract(const ExtractArgs &args) {
    Reporter report("extract");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    const auto selected = selectEntries(*archive, args.patterns, args.select, report);
    if (selected.empty()) return report.status();
    std::string error;
    // A dry run opens no folder: it would make DIR.
    auto out = args.dryRun ? nullptr : os::OutputDir::open(args.dir, error);
    if (args.dryRun) error = outputDirFault(args.dir);
    if (!out && !error.empty()) {
        report.fail(error);
        return report.status();
    }

    // Every item's path is settled before any is written, so that of two items that would land
    // on one file (or a file where a folder must be) the first in index order is written and
    // the other refused, whatever the threads do.
    std::vector<datlib::SafePath> paths;
    paths.reserve(selected.size());
    for (const datlib::Entry *e : selected)
        paths.push_back(datlib::safePath(fileName(*e, args)));
    const std::vector<datlib::Clash> clashes = datlib::findClashes(paths);
    std::vector<std::string> refusals(selected.size()); // taken by the workers
    for (std::size_t i = 0; i < selected.size(); ++i)
        refusals[i] = !paths[i].refusal.empty()
                          ? "refused: " + paths[i].refusal
                          : clashMessage(clashes[i], selected, paths, args.dir);

    std::size_t written = 0, kept = 0;
    Progress progress("extract", selected.size());
    const std::vector<std::size_t> order =
        args.jobs > 1 ? biggestFirst(selected, args.raw) : std::vector<std::size_t>{};
    orderedParallel(
        selected.size(), args.jobs,
        [&](std::size_t i) {
            if (!refusals[i].empty()) return Outcome{Fate::Refused, std::move(refusals[i]), {}};
            if (args.dryRun) {
                // Decoded too, so that an item the run could not give fails here alike.
                try {
                    if (auto bytes = itemBytes(*archive, *selected[i], args); !bytes)
                        return Outcome{Fate::Failed, causeOf(bytes.error()), {}};
                    return planOne(args.dir, paths[i], args.force);
                } catch (const std::bad_alloc &) {
                    return Outcome{Fate::Failed, "out of memory", {}};
                }
            }
            return extractOne(*archive, *selected[i], paths[i], args, *out);
        },
        [&](std::size_t i) { return datlib::readSize(*selected[i]); },
        [&](std::size_t i, Outcome o) {
            progress.step();
            switch (o.fate) {
            case Fate::Written:
                ++written;
                if (args.dryRun) {
                    wipeProgressLine();
                    std::printf("%s %s\n", o.message.c_str(), underDir(args.dir, o.path).c_str());
                } else if (args.verbose && !args.quiet) {
                    wipeProgressLine();
                    std::printf("%s\n", o.path.c_str());
                }
                break;
            case Fate::Kept:
                ++kept;
                if (!args.quiet)
                    report.note(datlib::showName(selected[i]->name) + ": " + o.message);
                break;
            case Fate::Refused:
            case Fate::Failed:
                report.failItem(selected[i]->name, o.message);
                break;
            }
        },
        order.empty() ? nullptr : &order);
    wipeProgressLine();
    if (args.quiet) return report.status();
    std::printf("%s %zu of %zu items into %s", args.dryRun ? "would extract" : "extracted", written,
                selected.size(), datlib::showPath(args.dir).c_str());
    if (kept) std::printf(" (%zu kept as they were)", kept);
    std::printf(args.dryRun ? " (dry run: nothing written)\n" : "\n");
    return report.status();
}

} // namespace

Command addExtractCommand(CLI::App &root) {
    auto args = std::make_shared<ExtractArgs>();
    CLI::App *cmd = root.add_subcommand("extract", "Write items out as files");
    cmd->footer(
        "A '\\' in a name makes folders. \"ADPC\" items become 16-bit mono WAV files (NAME.wav);\n"
        "every other item is written as the host gets it. Names that would leave DIR (.., "
        "absolute\n"
        "paths, drive letters, ':', device names such as CON, control characters, symbolic links "
        "on\n"
        "the way) are refused; the other items still come out. Of items that would be one file\n"
        "(names compared as Windows does: either case, trailing dots and spaces dropped), or a\n"
        "file where another needs a folder, the first in index order is written.\n\n"
        "Examples:\n  datx extract game.idx sounds -C out\n"
        "  datx extract game.idx 'docs\\*.txt' --exclude 'docs\\old'");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("PATTERN", args->patterns,
                    "Only these items: an item's name, a folder's (everything in it), or a glob")
        ->type_name("PATTERN");
    addSelectOptions(*cmd, args->select);
    cmd->add_option("-C,--directory", args->dir, "Folder to write into [default: the current one]")
        ->type_name("DIR");
    addRateOption(*cmd, args->rate, "Sample rate written into WAV files [default: 22050]");
    CLI::Option *raw =
        cmd->add_flag("--raw", args->raw, "Write every item's stored bytes, undecoded");
    cmd->add_flag("--lzss", args->lzss, "Decode \"LZSS\" items (the host gets them stored)")
        ->excludes(raw);
    cmd->add_flag("-f,--force", args->force, "Replace files that exist");
    cmd->add_flag("-v,--verbose", args->verbose, "Print each file written");
    cmd->add_flag("-q,--quiet", args->quiet, "Print only errors");
    cmd->add_flag("-n,--dry-run", args->dryRun,
                  "Say what would be written, replaced, kept or refused, and exit as the run "
                  "would; write nothing");
    addJobsOption(*cmd, args->jobs);
    return guardedCommand(cmd, [args] { return runExtract(*args); });
}

} // namespace datx
