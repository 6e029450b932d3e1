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
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <random>

namespace datx {
namespace {

namespace fs = std::filesystem;

struct EncodeArgs {
    datlib::Method codec = datlib::Method::Auto;
    datlib::Effort level = datlib::Effort::Best;
    std::string prefix;
    std::vector<std::string> exclude;
    bool followLinks = false;
    bool strict = false;
    unsigned jobs = defaultJobs();
    WriteArgs write;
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

GatherOptions gatherOptions(const EncodeArgs &args, std::vector<fs::path> skip) {
    GatherOptions options;
    options.prefix = args.prefix;
    options.exclude = args.exclude;
    options.followLinks = args.followLinks;
    options.skip = std::move(skip);
    return options;
}

void addEncodeOptions(CLI::App &cmd, EncodeArgs &args) {
    addWordOption(cmd, "--codec", args.codec,
                  libraryWords(datlib::methodWords(), &datlib::methodFromWord),
                  "auto: \"PKZP\" when smaller, else stored; store; pkzp; adpcm: 16-bit mono PCM "
                  "WAV files to lossy \"ADPC\" sound, other files as auto [default: auto]");
    addWordOption(cmd, "--level", args.level,
                  libraryWords(datlib::effortWords(), &datlib::effortFromWord),
                  "Compression effort: normal or best [default: best]");
    cmd.add_option("--prefix", args.prefix, "Put PREFIX\\ in front of every name")
        ->type_name("PREFIX");
    cmd.add_option("--exclude", args.exclude,
                   "Leave out files whose path (as walked, below the folder given, or the "
                   "name alone) PATTERN matches, as item patterns match; repeatable")
        ->type_name("PATTERN")
        ->expected(1) // one pattern each: the paths that follow stay paths
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd.add_flag("--follow-links", args.followLinks,
                 "Take the files that symbolic links lead to outside the folders given (left "
                 "out with a note otherwise)");
    cmd.add_flag("--strict", args.strict,
                 "Stop at the first file that cannot be read or packed, writing nothing (else "
                 "it is left out, and the run fails at the end)");
    addJobsOption(cmd, args.jobs);
    addWriteArgs(cmd, args.write);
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

// What a run put in, for its summary line.
struct Added {
    std::size_t items = 0;
    std::size_t replaced = 0;
    std::size_t leftOut = 0;
    uint64_t stored = 0;
};

std::string summaryOf(const Added &added, bool dryRun, const char *preposition,
                      const std::string &index) {
    std::string line = itemCount(added.items);
    if (!dryRun) line += " (" + shownSize(added.stored) + " stored)";
    line += std::string(" ") + preposition + " " + datlib::showPath(index);
    if (added.replaced != 0) line += ", replacing " + std::to_string(added.replaced);
    if (added.leftOut != 0)
        line += "; " + std::to_string(added.leftOut) +
                (added.leftOut == 1 ? " file left out" : " files left out");
    return line;
}

// Encodes every source in parallel and adds it to 'writer', in storeOrder(); an item that
// 'replacing' marks takes the place of the one of its name, only once it is encoded, so that a
// file that fails leaves the old item. A file that cannot be read or packed is named and left
// out, and the run goes on (--strict stops it there, as running out of memory does). False when
// the archive must not be written.
bool addSources(datlib::ArchiveWriter &writer, const std::vector<Source> &sources,
                const std::vector<bool> &replacing, const EncodeArgs &args, Reporter &report,
                const char *label, Added &added) {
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
            const std::size_t at = order[i];
            const Source &source = sources[at];
            if (!item) {
                // The file's own fault leaves it out; running out of memory is the run's.
                const bool stop =
                    args.strict || item.error().kind == datlib::ErrorKind::OutOfMemory;
                report.fail(source.shownFile + ": " + causeOf(item.error()) +
                            (stop ? "" : "; left out"));
                ++added.leftOut;
                ok = !stop;
                return ok;
            }
            // A failure here is the archive's (a write), not the source file's: its message
            // names the file written to.
            datlib::Status put = replacing[at] ? writer.remove(source.name) : datlib::Status();
            if (put) put = writer.addEncoded(source.name, *item);
            if (!put) {
                report.fail(put.error().message());
                ok = false;
                return false;
            }
            ++added.items;
            added.replaced += replacing[at] ? 1 : 0;
            added.stored += item->stored.size();
            verboseLine(args.write, (replacing[at] ? "replaced " : "added ") +
                                        datlib::showName(source.name) + " (" +
                                        datlib::codecLabel(item->codec) + ", " +
                                        shownSize(item->unpackedSize) + " as " +
                                        shownSize(item->stored.size()) + ")");
            return true;
        },
        options);
    if (ok) reportSoundNotes(sources, notes, report);
    return ok;
}

// How a dry run words its end: "would add N items to INDEX", or the note of a stop.
struct Plan {
    const char *verb, *preposition;
    const std::string &index;
    const char *stopped;
};

// A dry run's account of the files: each that would go in, and each that could not be read;
// the exit status.
int planSources(const std::vector<Source> &sources, const std::vector<bool> &replacing,
                const EncodeArgs &args, Reporter &report, const Plan &plan) {
    Added added;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source &source = sources[i];
        std::ifstream in(source.file, std::ios::binary);
        if (!in) {
            report.fail(source.shownFile + ": cannot be read" +
                        (args.strict ? std::string() : "; left out"));
            ++added.leftOut;
            if (!args.strict) continue;
            report.note(plan.stopped);
            return report.status();
        }
        ++added.items;
        added.replaced += replacing[i] ? 1 : 0;
        verboseLine(args.write, (replacing[i] ? "would replace " : "would add ") +
                                    datlib::showName(source.name) + " (from " + source.shownFile +
                                    ", " + shownSize(source.size) + ")");
    }
    summarize(args.write, "",
              std::string(plan.verb) + " " + summaryOf(added, true, plan.preposition, plan.index));
    return report.status();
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

// A new archive of 'sources' put in place; false, reported, when it is not.
bool packInto(const fs::path &index, const fs::path &data, const std::vector<Source> &sources,
              const EncodeArgs &encode, Reporter &report, Added &added) {
    auto writer = datlib::ArchiveWriter::create(index, data, writerOptions(encode.write));
    if (!writer) {
        report.fail(writer.error().message());
        return false;
    }
    const std::vector<bool> replacing(sources.size(), false);
    if (!addSources(*writer, sources, replacing, encode, report, "pack", added)) {
        report.note("nothing written");
        return false;
    }
    return commitTarget(*writer, report);
}

// A folder of this run's own in the system's temporary folder, removed with what it holds,
// also when a signal stops the run.
class ScratchFolder {
  public:
    ScratchFolder() = default;
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    ~ScratchFolder() { remove(); }
    void remove() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
        path_.clear();
        removedOnStop_.reset(); // a signal held back meanwhile ends the run only now
    }
    // Empty 'error' when made.
    bool make(std::string &error) {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) {
#ifdef _WIN32
            const char *names = "TMP or TEMP";
#else
            const char *names = "TMPDIR";
#endif
            error = "no temporary folder to make the archive in (" + std::string(names) +
                    " names it): " + ec.message();
            return false;
        }
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path p = base / ("datx-pack-" + std::to_string(random()));
            if (fs::create_directory(p, ec)) {
                path_ = p;
                removedOnStop_.emplace(p);
                return true;
            }
            if (ec) break;
        }
        error = datlib::showPath(datlib::pathToUtf8(base)) +
                ": cannot make a temporary folder in it" + (ec ? ": " + ec.message() : "");
        return false;
    }
    const fs::path &path() const {
        return path_;
    }

  private:
    fs::path path_;
    std::optional<os::RemovedOnStop> removedOnStop_;
};

// The file at 'path' in 'scratch' copied to standard output; false, reported, when a read or
// write fails.
bool copyToStdout(const fs::path &path, ScratchFolder &scratch, Reporter &report) {
    const std::string shown = datlib::showPath(datlib::pathToUtf8(path));
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(
#ifdef _WIN32
        _wfopen(path.c_str(), L"rb"),
#else
        std::fopen(path.c_str(), "rb"),
#endif
        &std::fclose);
    if (!in) {
        report.fail(shown + ": cannot open the archive made: " + os::errorText(errno));
        return false;
    }
#ifndef _WIN32
    // The open file reads on without its name. Gone now, the folder cannot outlive a reader
    // that goes away (SIGPIPE) or a Ctrl-C during the copy.
    scratch.remove();
#else
    (void)scratch; // open files cannot be removed: it goes after the copy
#endif
    os::setBinaryStdout();
    std::vector<uint8_t> buffer(std::size_t{1} << 20);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (n == 0) break;
        if (!writeStdout(std::span(buffer).first(n), report)) return false;
    }
    if (std::ferror(in.get())) {
        report.fail(shown + ": cannot read the archive made: " + os::errorText(errno));
        return false;
    }
    return true;
}

// pack to "-": the one-file archive is made in a scratch folder, then copied out whole, so
// that nothing reaches standard output unless every item went in.
int packToStdout(const PackArgs &args, Reporter &report) {
    if (!args.single) {
        report.fail("-: standard output takes a one-file archive only (add --single)");
        return kExitUsage;
    }
    if (os::stdoutIsTerminal()) {
        report.fail("-: standard output is a terminal; redirect it to a file or a pipe "
                    "(datx pack - PATH... --single > game.idx)");
        return report.status();
    }
    ScratchFolder scratch;
    if (std::string error; !scratch.make(error)) {
        report.fail(error);
        return report.status();
    }
    const fs::path made = scratch.path() / "archive.idx";
    std::vector<fs::path> targets = {made};
#ifndef _WIN32
    // Standard output redirected into a folder being packed is no file to put in.
    targets.push_back(fs::path("/dev/stdout"));
#endif
    std::vector<Source> sources;
    if (!gatherSources(args.paths, gatherOptions(args.encode, targets), sources, report)) {
        report.note("nothing written");
        return report.status();
    }
    const std::string shown = "standard output";
    if (args.encode.write.dryRun)
        return planSources(sources, std::vector<bool>(sources.size(), false), args.encode, report,
                           {"would pack", "into", shown, "nothing written"});
    Added added;
    if (!packInto(made, made, sources, args.encode, report, added)) return report.status();
    if (copyToStdout(made, scratch, report))
        summarize(args.encode.write, "packed " + summaryOf(added, false, "into", shown), "");
    return report.status();
}

int runPack(const PackArgs &args) {
    Reporter report("pack");
    if (args.archive.index == kStdioArchive) return packToStdout(args, report);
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
    const bool named =
        gatherSources(args.paths, gatherOptions(args.encode, targets), sources, report);
    if (!named || !targetFoldersExist(files, report)) {
        report.note("nothing written");
        return report.status();
    }
    const WriteArgs &write = args.encode.write;
    if (write.dryRun)
        return planSources(sources, std::vector<bool>(sources.size(), false), args.encode, report,
                           {"would pack", "into", args.archive.index, "nothing written"});
    Added added;
    if (!packInto(datlib::pathFromUtf8(args.archive.index), datlib::pathFromUtf8(data), sources,
                  args.encode, report, added))
        return report.status();
    if (!shadow.empty()) {
        // Only now: until the new index is in place, the old archive needs its data file.
        std::error_code ec;
        if (!fs::remove(datlib::pathFromUtf8(shadow), ec) && ec)
            report.fail(datlib::showPath(shadow) + ": cannot remove it: " + ec.message());
    }
    summarize(write, "packed " + summaryOf(added, false, "into", args.archive.index), "");
    return report.status();
}

int runAdd(const AddArgs &args) {
    Reporter report("add");
    const WriteArgs &write = args.encode.write;
    WriteTarget target(args.archive, write, report);
    if (target.read == nullptr) return report.status();
    const datlib::Archive &archive = *target.read;
    std::vector<Source> sources;
    if (!gatherSources(args.paths,
                       gatherOptions(args.encode, {archive.indexPath(), archive.dataPath()}),
                       sources, report)) {
        report.note("archive unchanged");
        return report.status();
    }
    std::vector<bool> replacing(sources.size(), false);
    bool ok = true;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const Source &s = sources[i];
        if (archive.find(s.name) == nullptr) continue;
        if (!args.replace) {
            report.fail(s.shownFile + ": '" + datlib::showName(s.name) +
                        "' is in the archive already (--replace overwrites it)");
            ok = false;
        }
        replacing[i] = true;
    }
    if (!ok) {
        report.note("archive unchanged");
        return report.status();
    }
    if (write.dryRun)
        return planSources(sources, replacing, args.encode, report,
                           {"would add", "to", args.archive.index, "archive unchanged"});
    Added added;
    if (!addSources(*target.writer, sources, replacing, args.encode, report, "add", added)) {
        report.note("archive unchanged");
        return report.status();
    }
    if (!commitTarget(*target.writer, report)) return report.status();
    summarize(write, "added " + summaryOf(added, false, "to", args.archive.index), "");
    return report.status();
}

} // namespace

Command addPackCommand(CLI::App &root) {
    auto args = std::make_shared<PackArgs>();
    CLI::App *cmd = root.add_subcommand("pack", "Make a new archive from files and folders");
    cmd->footer(
        "Files under a folder argument are named by their path below it, with '\\' between\n"
        "the parts; a file argument by its own name. Writes ARCHIVE (NAME.idx) and NAME.dat\n"
        "beside it, or one file holding both with --single (which refuses a NAME.dat beside it;\n"
        "--force removes that). ARCHIVE - writes the one-file archive to standard output\n"
        "(with --single only, and never to a terminal), once every item is in.\n\n"
        "Examples:\n  datx pack game.idx assets/ --prefix data --codec=auto\n"
        "  datx pack - assets/ --single | ssh host 'cat > game.idx'");
    addArchiveArgs(*cmd, args->archive);
    cmd->get_option("ARCHIVE")->description(
        "The index file to write (NAME.idx); - writes a one-file archive to standard output");
    cmd->add_option("PATH", args->paths, "Files and folders to put in")
        ->type_name("PATH")
        ->required();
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
    addArchiveToChangeArgs(*cmd, args->archive);
    cmd->add_option("PATH", args->paths, "Files and folders to put in")
        ->type_name("PATH")
        ->required();
    addEncodeOptions(*cmd, args->encode);
    cmd->add_flag("--replace", args->replace, "Overwrite items of the same name");
    return guardedCommand(cmd, [args] { return runAdd(*args); });
}

} // namespace datx
