// cmd_pack.cpp - datx pack and datx add: files into an archive
// ----------------------------------------------------------------------------
// Workers read and compress the files in the archive's order, the parts of the
// item next in line first (datlib/parallel.hpp); the main thread hands each finished
// item to the writer, which streams it to disk (a temporary file, or for add to
// a two-file archive the end of its data file) while the workers go on. So
// memory holds only the items in flight, and the output does not depend on
// --jobs. Nothing replaces the old index until every item is in.

#include "commands.h"
#include "datlib/parallel.hpp"
#include "datlib/wav.hpp"
#include "os.h"
#include "parallel.h"
#include "progress.h"
#include "sources.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <new>

namespace datx {
namespace {

namespace fs = std::filesystem;

struct EncodeArgs {
    datlib::Method codec = datlib::Method::Auto;
    datlib::Effort level = datlib::Effort::Best;
    std::string prefix;
    unsigned jobs = defaultJobs();
};

struct PackArgs {
    ArchiveArgs archive;
    std::vector<std::string> paths;
    EncodeArgs encode;
    bool single = false;
    bool force = false;
};

struct AddArgs {
    ArchiveArgs archive;
    std::vector<std::string> paths;
    EncodeArgs encode;
    bool replace = false;
};

void addEncodeOptions(CLI::App &cmd, EncodeArgs &args) {
    addWordOption(cmd, "--codec", args.codec,
                  libraryWords(datlib::methodWords(), &datlib::methodFromWord),
                  "auto: \"PKZP\" when smaller, else stored; store; pkzp; adpcm: 16-bit mono PCM "
                  "WAV files to lossy \"ADPC\" sound, other files as auto [default: auto]");
    addWordOption(cmd, "--level", args.level,
                  libraryWords(datlib::effortWords(), &datlib::effortFromWord),
                  "Compression effort: normal or best [default: best]");
    cmd.add_option("--prefix", args.prefix, "Put PREFIX\\ in front of every name");
    addJobsOption(cmd, args.jobs);
}

// What --codec adpcm did with one file, told once every item is in.
struct SoundNote {
    uint32_t rate = 0;  // a WAV file's sample rate, which the archive does not keep
    uint32_t codec = 0; // not a WAV file: the codec that auto chose for it
};

datlib::Result<datlib::EncodedItem> encodeFile(const Source &source, const EncodeArgs &args,
                                               const datlib::ParallelFor &parallel,
                                               SoundNote &note) {
    auto bytes = datlib::readFile(source.file);
    if (!bytes) return std::move(bytes).error();
    // A file that is no WAV file at all is taken as --codec auto would take it: a folder of
    // sound often holds a text or two. A WAV file that cannot be coded stays an error.
    const bool sound = args.codec == datlib::Method::Adpcm && datlib::looksLikeWav(*bytes);
    if (sound) {
        const datlib::WavPcm wav = datlib::readWavPcm(*bytes);
        if (!wav.refusal.empty()) {
            return datlib::makeError(datlib::ErrorKind::InvalidArgument, {}, {},
                                     "not packed as \"ADPC\": " + wav.refusal);
        }
        note.rate = wav.rate;
        datlib::EncodeOptions adpcm;
        adpcm.method = datlib::Method::Adpcm;
        return datlib::encode(wav.samples, adpcm);
    }
    datlib::EncodeOptions options;
    // Adpcm reaches here for a file that is no WAV file.
    options.method = args.codec == datlib::Method::Adpcm ? datlib::Method::Auto : args.codec;
    options.pkzp.effort = args.level;
    // A large item's parse is cut into parts for the threads, or it alone would hold up the end.
    options.pkzp.parallel = parallel;
    auto item = datlib::encode(*bytes, options);
    if (item && args.codec == datlib::Method::Adpcm) note.codec = item->codec;
    return item;
}

// Runs on the workers, so nothing may leave it; out of memory fails this file only.
datlib::Result<datlib::EncodedItem> encodeSource(const Source &source, const EncodeArgs &args,
                                                 const datlib::ParallelFor &parallel,
                                                 SoundNote &note) {
    try {
        return encodeFile(source, args, parallel, note);
    } catch (const std::bad_alloc &) {
        // Its strings stay empty or short: no block is needed.
        return datlib::makeError(datlib::ErrorKind::OutOfMemory, {}, {}, "out of memory");
    }
}

// In name order: the files that were not WAV files, then each sample rate that extract would
// not give back by itself, once, with the first file of that rate.
void reportSoundNotes(const std::vector<Source> &sources, const std::vector<SoundNote> &notes,
                      Reporter &report) {
    struct Rate {
        std::size_t first, count;
    };
    std::map<uint32_t, Rate> rates;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (notes[i].codec != 0)
            report.note(sources[i].shownFile +
                        ": not a WAV file, so packed as --codec auto does: " +
                        (notes[i].codec == datlib::kCodecStored
                             ? std::string("stored")
                             : "\"" + datlib::codecText(notes[i].codec) + "\""));
        if (notes[i].rate != 0 && notes[i].rate != datlib::kDefaultRate)
            ++rates.try_emplace(notes[i].rate, Rate{i, 0}).first->second.count;
    }
    std::vector<std::pair<uint32_t, Rate>> byFirst(rates.begin(), rates.end());
    std::sort(byFirst.begin(), byFirst.end(),
              [](const auto &a, const auto &b) { return a.second.first < b.second.first; });
    for (const auto &[rate, r] : byFirst) {
        const std::string hz = std::to_string(rate);
        const bool one = r.count == 1;
        report.note(sources[r.first].shownFile +
                    (one ? ""
                         : " and " + std::to_string(r.count - 1) + " more WAV file" +
                               (r.count == 2 ? "" : "s")) +
                    ": sound at " + hz + " Hz, and an archive keeps no rate: extract " +
                    (one ? "it" : "them") + " with --rate " + hz + " (" +
                    std::to_string(datlib::kDefaultRate) + " Hz otherwise)");
    }
}

// Encodes every source in parallel and adds it to 'writer', in storeOrder(). False when any failed.
bool addSources(datlib::ArchiveWriter &writer, const std::vector<Source> &sources,
                const EncodeArgs &args, Reporter &report, const char *label) {
    bool ok = true;
    const std::vector<std::size_t> order = storeOrder(sources);
    Progress progress(label, sources.size());
    std::vector<SoundNote> notes(sources.size()); // each worker fills the slots of its sources
    datlib::InOrderOptions options;
    options.jobs = args.jobs; // with one job everything runs on this thread, in order
    datlib::encodeInOrder(
        order.size(),
        [&](std::size_t i, const datlib::ParallelFor &parallel) {
            return encodeSource(sources[order[i]], args, parallel, notes[order[i]]);
        },
        [&](std::size_t i) { return sources[order[i]].size; },
        [&](std::size_t i, datlib::Result<datlib::EncodedItem> item) {
            progress.step();
            const Source &source = sources[order[i]];
            if (!ok) return true; // the archive will not be written; keep reporting only
            if (!item) {
                report.fail(source.shownFile + ": " + causeOf(item.error()));
                ok = false;
                return true;
            }
            // A failure here is the archive's (a write), not the source file's: its message
            // names the file written to.
            if (auto added = writer.addEncoded(source.name, *item); !added) {
                report.fail(added.error().message());
                ok = false;
            }
            return true;
        },
        options);
    if (ok) reportSoundNotes(sources, notes, report);
    return ok;
}

// The folders that will hold the archive's files must be there: found now, not after every
// item is compressed. Each missing one is reported once, with the first file it would hold.
bool targetFoldersExist(const std::vector<std::string> &files, Reporter &report) {
    bool ok = true;
    std::vector<fs::path> seen;
    for (const std::string &f : files) {
        fs::path folder = datlib::pathFromUtf8(f).parent_path();
        if (folder.empty()) folder = ".";
        if (std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
        seen.push_back(folder);
        std::error_code ec;
        const fs::file_status st = fs::status(folder, ec);
        if (fs::is_directory(st)) continue;
        report.fail(datlib::showPath(f) +
                    ": cannot be written: " + datlib::showPath(datlib::pathToUtf8(folder)) +
                    (fs::exists(st) ? " is not a folder" : ": no such folder"));
        ok = false;
    }
    return ok;
}

int runPack(const PackArgs &args) {
    Reporter report("pack");
    std::string data = args.single ? args.archive.index : args.archive.data;
    if (data.empty()) {
        data = datlib::pathToUtf8(datlib::dataFileFor(datlib::pathFromUtf8(args.archive.index)));
        if (data.empty()) {
            report.fail(datlib::showPath(args.archive.index) +
                        ": an index file's name ends in .idx (or give --data, or --single)");
            return kExitUsage;
        }
    }
    // A data file beside a one-file archive would be taken for its data by whatever looks
    // for NAME.dat first (an older archive of the name left it, most often): it goes with
    // --force, as part of the archive replaced, and is refused otherwise.
    std::string shadow =
        args.single
            ? datlib::pathToUtf8(datlib::dataFileFor(datlib::pathFromUtf8(args.archive.index)))
            : std::string();
    if (!shadow.empty()) {
        std::error_code ec;
        const fs::file_status st = fs::status(datlib::pathFromUtf8(shadow), ec);
        if (fs::is_directory(st)) {
            report.fail(datlib::showPath(shadow) + ": a folder of that name is beside the index");
            return report.status();
        }
        if (!fs::exists(st)) shadow.clear();
        if (!shadow.empty() && !args.force) {
            report.fail(datlib::showPath(shadow) +
                        ": exists beside the index and would be taken for the one-file "
                        "archive's data (--force removes it)");
            return report.status();
        }
    }
    for (const std::string &f : {args.archive.index, data}) {
        std::error_code ec;
        const fs::file_status st = fs::status(datlib::pathFromUtf8(f), ec);
        // Found now: --force replaces a file, never a folder, and only after all the work.
        if (fs::is_directory(st)) {
            report.fail(datlib::showPath(f) + ": a folder of that name exists");
            return report.status();
        }
        if (!args.force && fs::exists(st)) {
            report.fail(datlib::showPath(f) + ": exists (--force replaces the archive)");
            return report.status();
        }
    }
    // Named, not made inside the condition: GCC 12 destroys a braced list there out of its
    // scope when making it throws.
    const std::vector<std::string> files = {args.archive.index, data};
    std::vector<fs::path> targets = {datlib::pathFromUtf8(args.archive.index),
                                     datlib::pathFromUtf8(data)};
    if (!shadow.empty()) targets.push_back(datlib::pathFromUtf8(shadow));
    std::vector<Source> sources;
    const bool named = gatherSources(args.paths, args.encode.prefix, targets, sources, report);
    if (!named || !targetFoldersExist(files, report)) {
        report.note("nothing written");
        return report.status();
    }
    auto writer = datlib::ArchiveWriter::create(datlib::pathFromUtf8(args.archive.index),
                                                datlib::pathFromUtf8(data));
    if (!writer) {
        report.fail(writer.error().message());
        return report.status();
    }
    if (!addSources(*writer, sources, args.encode, report, "pack")) {
        report.note("nothing written");
        return report.status();
    }
    if (commitArchive(*writer, report) != kExitOk || shadow.empty()) return report.status();
    // Only now: until the new index is in place, the old archive needs its data file.
    std::error_code ec;
    if (!fs::remove(datlib::pathFromUtf8(shadow), ec) && ec)
        report.fail(datlib::showPath(shadow) + ": cannot remove it: " + ec.message());
    return report.status();
}

int runAdd(const AddArgs &args) {
    Reporter report("add");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    std::vector<Source> sources;
    if (!gatherSources(args.paths, args.encode.prefix, {archive->indexPath(), archive->dataPath()},
                       sources, report)) {
        report.note("archive unchanged");
        return report.status();
    }
    auto writer = updateArchive(std::move(*archive), report);
    if (!writer) return report.status();
    bool ok = true;
    for (const Source &s : sources) {
        if (!writer->contains(s.name)) continue;
        if (!args.replace) {
            report.fail(s.shownFile + ": '" + datlib::showName(s.name) +
                        "' is in the archive already (--replace overwrites it)");
            ok = false;
        } else if (auto removed = writer->remove(s.name); !removed) {
            report.fail(s.shownFile + ": " + causeOf(removed.error()));
            ok = false;
        }
    }
    if (!ok || !addSources(*writer, sources, args.encode, report, "add")) {
        report.note("archive unchanged");
        return report.status();
    }
    return commitArchive(*writer, report);
}

} // namespace

Command addPackCommand(CLI::App &root) {
    auto args = std::make_shared<PackArgs>();
    CLI::App *cmd = root.add_subcommand("pack", "Make a new archive from files and folders");
    cmd->footer(
        "Files under a folder argument are named by their path below it, with '\\' between\n"
        "the parts; a file argument by its own name. Writes ARCHIVE (NAME.idx) and NAME.dat\n"
        "beside it, or one file holding both with --single (which refuses a NAME.dat beside it;\n"
        "--force removes that).\n\n"
        "Example:\n  datx pack game.idx assets/ --prefix data --codec=auto");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("PATH", args->paths, "Files and folders to put in")->required();
    addEncodeOptions(*cmd, args->encode);
    cmd->add_flag("--single", args->single, "One file holding the index and then the data")
        ->excludes(cmd->get_option("--data"));
    cmd->add_flag("-f,--force", args->force, "Replace an archive that exists");
    return guardedCommand(cmd, [args] { return runPack(*args); });
}

Command addAddCommand(CLI::App &root) {
    auto args = std::make_shared<AddArgs>();
    CLI::App *cmd = root.add_subcommand("add", "Put files into an archive that exists");
    cmd->footer("Items already in the archive are kept as stored, never decoded again.\n\n"
                "Example:\n  datx add game.idx sounds/ --prefix sounds --replace");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("PATH", args->paths, "Files and folders to put in")->required();
    addEncodeOptions(*cmd, args->encode);
    cmd->add_flag("--replace", args->replace, "Overwrite items of the same name");
    return guardedCommand(cmd, [args] { return runAdd(*args); });
}

} // namespace datx
