// cmd_pack.cpp - datx pack and datx add: files into an archive
// ----------------------------------------------------------------------------
// Workers read and compress the files in the archive's order; the main thread
// hands each finished item to the writer, which streams it to a temporary
// file. So memory holds only the items in flight, and the output does not
// depend on --jobs. Nothing replaces the old archive until every item is in.

#include "commands.h"
#include "parallel.h"
#include "progress.h"
#include "sources.h"
#include "wav.h"

#include <cctype>
#include <fstream>
#include <memory>
#include <new>

namespace datx {
namespace {

namespace fs = std::filesystem;

struct EncodeArgs {
    std::string codec = "auto";
    std::string level = "best";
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
    cmd.add_option("--codec", args.codec,
                   "auto: \"PKZP\" when smaller, else stored; store; pkzp; adpcm: 16-bit mono PCM "
                   "WAV files to lossy \"ADPC\" sound [default: auto]")
        ->check(CLI::IsMember({"auto", "store", "pkzp", "adpcm"}));
    cmd.add_option("--level", args.level, "Compression effort: normal or best [default: best]")
        ->check(CLI::IsMember({"normal", "best"}));
    cmd.add_option("--prefix", args.prefix, "Put PREFIX\\ in front of every name");
    addJobsOption(cmd, args.jobs);
}

datlib::Result<datlib::Bytes> readFile(const fs::path &file, const std::string &shownFile) {
    std::ifstream in(file, std::ios::binary);
    datlib::Error e;
    e.kind = datlib::ErrorKind::Io;
    e.file = shownFile;
    if (!in) {
        e.detail = "cannot open it";
        return e;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0 || static_cast<uint64_t>(size) > datlib::kMaxDataSize) {
        e.kind = datlib::ErrorKind::TooLarge;
        e.detail = "too large for an archive";
        return e;
    }
    datlib::Bytes bytes(static_cast<std::size_t>(size));
    if (!bytes.empty() && !in.read(reinterpret_cast<char *>(bytes.data()), size)) {
        e.detail = "read failed";
        return e;
    }
    return bytes;
}

datlib::Result<datlib::EncodedItem> encodeFile(const Source &source, const EncodeArgs &args) {
    auto bytes = readFile(source.file, source.shownFile);
    if (!bytes) return std::move(bytes).error();
    if (args.codec == "adpcm") {
        const WavPcm wav = readWavPcm(*bytes);
        if (!wav.refusal.empty()) {
            datlib::Error e;
            e.kind = datlib::ErrorKind::InvalidArgument;
            e.detail = "not packed as \"ADPC\": " + wav.refusal;
            return e;
        }
        return datlib::adpcm::encode(wav.samples);
    }
    datlib::EncodeOptions options;
    options.method = args.codec == "store"  ? datlib::Method::Store
                     : args.codec == "pkzp" ? datlib::Method::Pkzp
                                            : datlib::Method::Auto;
    options.pkzp.effort = args.level == "normal" ? datlib::Effort::Normal : datlib::Effort::Best;
    // A large item's parse is cut into parts for the threads, or it alone would hold up the end.
    if (args.jobs > 1) options.pkzp.parallel = parallelFor(args.jobs);
    return datlib::encode(*bytes, options);
}

// Runs on the workers, so nothing may leave it; out of memory fails this file only.
datlib::Result<datlib::EncodedItem> encodeSource(const Source &source, const EncodeArgs &args) {
    try {
        return encodeFile(source, args);
    } catch (const std::bad_alloc &) {
        datlib::Error e; // its strings stay empty or short: no block is needed
        e.kind = datlib::ErrorKind::OutOfMemory;
        e.detail = "out of memory";
        return e;
    }
}

// Encodes every source in parallel and adds it to 'writer', in storeOrder(). False when any failed.
bool addSources(datlib::ArchiveWriter &writer, const std::vector<Source> &sources,
                const EncodeArgs &args, Reporter &report, const char *label) {
    bool ok = true;
    const std::vector<std::size_t> order = storeOrder(sources);
    Progress progress(label, sources.size());
    orderedParallel(
        order.size(), args.jobs,
        [&](std::size_t i) { return encodeSource(sources[order[i]], args); },
        [&](std::size_t i, datlib::Result<datlib::EncodedItem> item) {
            progress.step();
            const Source &source = sources[order[i]];
            if (!ok) return; // the archive will not be written; keep reporting only
            if (!item) {
                report.fail(source.shownFile + ": " + causeOf(item.error()));
                ok = false;
                return;
            }
            if (auto added = writer.addEncoded(source.name, *item); !added) {
                report.fail(source.shownFile + ": " + causeOf(added.error()));
                ok = false;
            }
        });
    return ok;
}

bool endsWithIdx(const std::string &path, bool &upper) {
    if (path.size() < 4) return false;
    const std::string ext = path.substr(path.size() - 4);
    upper = ext == ".IDX";
    std::string low = ext;
    for (char &c : low)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return low == ".idx";
}

int runPack(const PackArgs &args) {
    Reporter report("pack");
    std::string data = args.single ? args.archive.index : args.archive.data;
    if (data.empty()) {
        bool upper = false;
        if (!endsWithIdx(args.archive.index, upper)) {
            report.fail(args.archive.index +
                        ": an index file's name ends in .idx (or give --data, or --single)");
            return kExitUsage;
        }
        data =
            args.archive.index.substr(0, args.archive.index.size() - 4) + (upper ? ".DAT" : ".dat");
    }
    std::error_code ec;
    if (!args.force) {
        for (const std::string &f : {args.archive.index, data})
            if (fs::exists(pathFromUtf8(f), ec)) {
                report.fail(f + ": exists (--force replaces the archive)");
                return report.status();
            }
    }
    std::vector<Source> sources;
    if (!gatherSources(args.paths, args.encode.prefix,
                       {pathFromUtf8(args.archive.index), pathFromUtf8(data)}, sources, report)) {
        report.note("nothing written");
        return report.status();
    }
    auto writer = datlib::ArchiveWriter::create(args.archive.index, data);
    if (!writer) {
        report.fail(writer.error().message());
        return report.status();
    }
    if (!addSources(*writer, sources, args.encode, report, "pack")) {
        report.note("nothing written");
        return report.status();
    }
    return commitArchive(*writer, report);
}

int runAdd(const AddArgs &args) {
    Reporter report("add");
    auto archive = openArchive(args.archive, report);
    if (!archive) return report.status();
    std::vector<Source> sources;
    if (!gatherSources(args.paths, args.encode.prefix,
                       {pathFromUtf8(archive->indexPath()), pathFromUtf8(archive->dataPath())},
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
            report.fail(s.shownFile + ": '" + shown(s.name) +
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
        "beside it, or one file holding both with --single.\n\n"
        "Example:\n  datx pack game.idx assets/ --prefix data --codec=auto");
    addArchiveArgs(*cmd, args->archive);
    cmd->add_option("PATH", args->paths, "Files and folders to put in")->required();
    addEncodeOptions(*cmd, args->encode);
    cmd->add_flag("--single", args->single, "One file holding the index and then the data");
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
