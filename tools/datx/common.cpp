// common.cpp - the archive argument, selection and names shared by the commands
// ----------------------------------------------------------------------------

#include "common.h"

#include "progress.h"

#include "datlib/pattern.hpp"
#include "os.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

namespace datx {

// Holds what the commands share: binding options to argument structs, opening archives for reading
// or for change, turning typed names and patterns into entries, and printing sizes, summaries and
// failures. The option helpers bind references, so the caller's structs have to outlive parsing.
// Data then flows from the filled structs through an open helper to an archive or writer, and from
// there to selection. Most helpers that fail tell the Reporter and return something empty, null or
// false, while loadArchive hands its error back for the caller to present. Selected entries are
// pointers into the archive's table, so the archive must outlive them.
Command guardedCommand(CLI::App *app, std::function<int()> action) {
    // The parser is captured as a bare pointer and has to outlive the returned command. Only
    // running out of memory is caught here; other exceptions pass through.
    return {app, [app, action = std::move(action)] {
                try {
                    return action();
                } catch (const std::bad_alloc &) {
                    // No string is built: there may be no memory for one.
                    std::fprintf(stderr, "datx: %s: out of memory\n", app->get_name().c_str());
                    return kExitFailure;
                }
            }};
}

// Both values are kept as text and become paths only on opening, so that - can still be told from
// a file name.
void addArchiveArgs(CLI::App &cmd, ArchiveArgs &args) {
    cmd.add_option("ARCHIVE", args.index,
                   "The index file (its data file is found beside it); - reads a one-file "
                   "archive from standard input")
        ->type_name("FILE")
        ->required();
    cmd.add_option("--data", args.data,
                   "The data file, when it is not NAME.dat beside NAME.idx nor the index itself")
        ->type_name("FILE");
}

// Takes the common arguments and then narrows ARCHIVE, because a command that changes an archive
// needs a file to write back to.
void addArchiveToChangeArgs(CLI::App &cmd, ArchiveArgs &args) {
    addArchiveArgs(cmd, args);
    // The option is looked up by name, which throws when it does not exist, so addArchiveArgs has
    // to run first and keep that name.
    cmd.get_option("ARCHIVE")
        ->description("The index file (its data file is found beside it)")
        ->check(
            [](const std::string &text) -> std::string {
                // An empty string means accepted to CLI11, and any other text is the error shown.
                // Only the exact text - is refused, so ./- passes.
                return text == kStdioArchive ? "- (standard input) can be read, not changed; a "
                                               "file named - is ./-"
                                             : "";
            },
            "");
}

// Without the option, jobs keeps the value the caller gave it; a typed 0 is refused.
void addJobsOption(CLI::App &cmd, unsigned &jobs) {
    cmd.add_option("-j,--jobs", jobs, "Threads to work with [default: the number of cores]")
        ->type_name("N")
        ->check(inRange(1u, 1024u));
}

// The option is returned so that a caller can attach further rules to it.
CLI::Option *addRateOption(CLI::App &cmd, uint32_t &rate, const std::string &description) {
    return cmd.add_option("--rate", rate, description)
        ->type_name("RATE")
        ->check(inRange(1u, 1000000u));
}

namespace {

// The whole of standard input: no archive passes kMaxDataSize bytes, so no more is taken.
datlib::Result<datlib::Bytes> readStandardInput() {
    const std::filesystem::path label = datlib::pathFromUtf8(kStandardInput);
    // This has to come before the first read, since text mode on Windows would alter line ends in
    // the archive's bytes.
    os::setBinaryStdin();
    constexpr std::size_t kStep = std::size_t{1} << 20;
    datlib::Bytes bytes;
    std::size_t got = 0;
    // Cleared so that a failure reported below does not carry the reason of some earlier call.
    errno = 0;
    for (;;) {
        // Tested before the buffer grows again, so endless input ends in an error instead of
        // filling the memory.
        if (got > datlib::kMaxDataSize)
            return datlib::makeError(datlib::ErrorKind::TooLarge, label, {},
                                     "more than " + std::to_string(datlib::kMaxDataSize) +
                                         " bytes, larger than any archive");
        // Caught here and not left to guardedCommand, so that the message can say how much had
        // been read.
        try {
            bytes.resize(got + kStep);
        } catch (const std::bad_alloc &) {
            return datlib::makeError(datlib::ErrorKind::OutOfMemory, label, {},
                                     "out of memory after " + std::to_string(got) + " bytes");
        }
        // A short read means the end of input or an error, and ferror below tells which. Input of
        // exactly 1 MiB takes a second round that reads 0 bytes.
        const std::size_t n = std::fread(bytes.data() + got, 1, kStep, stdin);
        got += n;
        if (n < kStep) break;
    }
    if (std::ferror(stdin)) return datlib::ioError(label, errno, "cannot read");
    // The buffer is a whole number of steps long and is cut to what arrived: 1,500,000 bytes come
    // as 1,048,576 and 451,424, and the 2,097,152 byte buffer shrinks to their sum.
    bytes.resize(got);
    bytes.shrink_to_fit();
    return bytes;
}

} // namespace

// Opens by path, or from memory for -, and reports nothing itself, which lets verify put the error
// into its JSON.
datlib::Result<datlib::Archive> loadArchive(const ArchiveArgs &args) {
    if (args.index != kStdioArchive)
        return datlib::Archive::open(datlib::pathFromUtf8(args.index),
                                     datlib::pathFromUtf8(args.data));
    const std::filesystem::path label = datlib::pathFromUtf8(kStandardInput);
    // A one-file archive holds its own data; a file named - is ./-.
    if (!args.data.empty())
        return datlib::makeError(datlib::ErrorKind::InvalidArgument, label, {},
                                 "--data cannot go with - (standard input holds a one-file "
                                 "archive; a file named - is ./-)");
    // Asked before reading, since a read from a terminal would just sit waiting for someone to
    // type.
    if (os::stdinIsTerminal())
        return datlib::makeError(datlib::ErrorKind::InvalidArgument, label, {},
                                 "a terminal, not an archive (pipe a one-file archive in, or "
                                 "redirect one: < game.idx)");
    auto bytes = readStandardInput();
    if (!bytes) return std::move(bytes).error();
    return datlib::Archive::openBytes(std::move(*bytes), label);
}

std::optional<datlib::Archive> openArchive(const ArchiveArgs &args, Reporter &report) {
    auto archive = loadArchive(args);
    if (!archive) {
        report.fail(archive.error().message());
        return std::nullopt;
    }
    return std::move(*archive);
}

void addWriteArgs(CLI::App &cmd, WriteArgs &args) {
    cmd.add_flag("-n,--dry-run", args.dryRun,
                 "Say what would be written, replaced, removed or refused, and exit as the run "
                 "would; write nothing");
    cmd.add_flag("-v,--verbose", args.verbose, "A line per item: what was done, codec, sizes");
    cmd.add_flag("-q,--quiet", args.quiet, "No summary line at the end");
    // A flag that may take a value, so that "--wait" alone never takes the path after it.
    cmd.add_flag("--wait", args.wait,
                 "Wait for another writer of the archive (or a reader) to finish instead of "
                 "failing: --wait=SECONDS at most, --wait as long as it takes")
        ->option_text("[=SECONDS]")
        ->check(CLI::Validator(
            [](std::string &text) -> std::string {
                // CLI11 passes the word true for a flag given without a value; writerOptions looks
                // for the same word.
                if (text == "true") return {};
                char *end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                // The whole text has to be a number, so "5s" is refused. The empty text needs its
                // own test, because strtod would stop at its end too. NaN fails the comparisons,
                // and the upper limit keeps the later conversion to milliseconds well inside 64
                // bits.
                if (!text.empty() && *end == '\0' && seconds >= 0 && seconds < 1e9) return {};
                return "takes a number of seconds, not '" + text + "'";
            },
            ""));
}

// Relies on the check made in addWriteArgs and parses without testing again. "2.5" becomes 2500
// ms, fractions of a millisecond are dropped, and without --wait the library's default stays.
datlib::WriterOptions writerOptions(const WriteArgs &args) {
    datlib::WriterOptions options;
    if (args.wait == "true")
        options.wait = datlib::kWaitForever;
    else if (!args.wait.empty())
        options.wait = std::chrono::milliseconds(
            static_cast<int64_t>(std::strtod(args.wait.c_str(), nullptr) * 1000));
    return options;
}

// Works in steps of 1024: 1023 gives "1023 bytes" and 1536 gives "1.5 KB".
std::string shownSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char *units[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Stops at the last unit, so larger values just grow: 5 * 1024^4 bytes are shown as "5120.0
    // GB".
    for (; value >= 1024 && unit + 1 < std::size(units); ++unit)
        value /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string itemCount(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " item" : " items");
}

bool writeStdout(std::span<const uint8_t> bytes, Reporter &report) {
    // A large write goes past the stream's buffer, so its failure is known here and the
    // reason would be gone by the final flush, which reports failures of buffered output.
    errno = 0;
    // Empty data succeeds without touching the stream. Otherwise both the write and the flush have
    // to succeed.
    if (bytes.empty() || (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
                          std::fflush(stdout) == 0))
        return true;
    // Saved at once, because building the message and reporting it may change errno.
    const int err = errno;
    report.fail("standard output: write failed" +
                (err != 0 ? ": " + os::errorText(err) : std::string()));
    // The failure has been reported by now, so the stream's error mark is cleared and a later look
    // at it does not count the same failure twice.
    std::clearerr(stdout);
    return false;
}

// Written to standard error, which keeps standard output for the command's data and item lines.
// With --quiet a dry run loses this line as well.
void summarize(const WriteArgs &args, const std::string &done, const std::string &wouldDo) {
    if (args.quiet) return;
    wipeProgressLine();
    const std::string line = args.dryRun ? wouldDo + " (dry run: nothing written)" : done;
    std::fprintf(stderr, "%s\n", line.c_str());
}

void verboseLine(const WriteArgs &args, const std::string &line) {
    // A dry run prints its item lines even without --verbose, since they are what it was asked
    // for.
    if (!args.verbose && !args.dryRun) return;
    wipeProgressLine();
    std::printf("%s\n", line.c_str());
}

std::optional<datlib::ArchiveWriter> updateArchive(const ArchiveArgs &args, Reporter &report,
                                                   const datlib::WriterOptions &options) {
    auto writer = datlib::ArchiveWriter::update(datlib::pathFromUtf8(args.index),
                                                datlib::pathFromUtf8(args.data), options);
    if (!writer) {
        report.fail(writer.error().message());
        return std::nullopt;
    }
    return std::move(*writer);
}

// Gives the command one pointer, read, to the existing archive, whether it runs dry or for real.
// It is set only when opening worked, and the reason for a failure has been reported by then. In a
// dry run it points at this object's own archive member, so a copied or moved target would still
// point into the old one.
WriteTarget::WriteTarget(const ArchiveArgs &args, const WriteArgs &write, Reporter &report,
                         datlib::WriterOptions options) {
    // No writer is created for a dry run, so --wait has no effect on it.
    if (write.dryRun) {
        archive = openArchive(args, report);
        if (archive) read = &*archive;
        return;
    }
    // The command line decides the wait, replacing what the caller put there; the caller's other
    // options are kept.
    options.wait = writerOptions(write).wait;
    writer = updateArchive(args, report, options);
    if (writer) read = writer->original();
}

bool commitTarget(datlib::ArchiveWriter &writer, Reporter &report) {
    auto done = writer.commit();
    if (!done) report.fail(done.error().message());
    return done.ok();
}

std::vector<std::string> entryNames(const datlib::Archive &archive) {
    std::vector<std::string> names;
    names.reserve(archive.entries().size());
    for (const auto &e : archive.entries())
        names.push_back(e.name);
    return names;
}

// For an argument that names one item. The converted text also goes through storedName, a step
// that storedTexts leaves out for patterns.
std::optional<std::string> itemName(const std::string &utf8, Reporter &report) {
    auto name = datlib::readShownName(utf8);
    if (!name) {
        report.fail(causeOf(name.error())); // it quotes the text
        return std::nullopt;
    }
    return datlib::storedName(*name);
}

// Each --exclude takes one value. Without that limit, CLI11 would let an option bound to a list
// swallow the item arguments typed after it.
void addSelectOptions(CLI::App &cmd, SelectArgs &args, bool readings) {
    cmd.add_option("--exclude", args.excludes,
                   "Leave out the items this selects, read as the item arguments are (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    if (!readings) return;
    CLI::Option *glob =
        cmd.add_flag("--glob", args.glob, "Read every argument as a glob, even an item's name");
    // The two flags shut each other out at parsing, so selectEntries does not have to settle a
    // conflict between them.
    cmd.add_flag("--literal", args.literal,
                 "Read every argument as an item's or a folder's name: * ? [ are themselves")
        ->excludes(glob);
}

namespace {

// The arguments in code page 1252, and in 'typed' as they were typed; one that cannot be put
// into code page 1252 is reported and left out.
std::vector<std::string> storedTexts(const std::vector<std::string> &utf8, Reporter &report,
                                     std::vector<std::string> *typed = nullptr) {
    std::vector<std::string> out;
    for (const std::string &text : utf8) {
        auto converted = datlib::readShownName(text);
        if (!converted) {
            report.fail(causeOf(converted.error())); // it quotes the text
            // The remaining texts are still converted, so one run reports every unreadable
            // argument.
            continue;
        }
        out.push_back(std::move(*converted));
        // Added only together with a converted text, so both lists keep the same indices. If the
        // second of three arguments is unreadable, typed[1] is the third, matching out[1].
        if (typed) typed->push_back(text);
    }
    return out;
}

} // namespace

// Without patterns the whole table is the starting point and only the exclusions narrow it.
// Unreadable arguments and ones that match nothing are reported, and the rest still select.
std::vector<const datlib::Entry *> selectEntries(const datlib::Archive &archive,
                                                 const std::vector<std::string> &patterns,
                                                 const SelectArgs &select, Reporter &report,
                                                 Miss miss) {
    const auto entries = archive.entries();
    std::vector<std::string> typed;
    std::vector<std::string> stored = storedTexts(patterns, report, &typed);
    std::vector<const datlib::Entry *> out;
    // Every argument was unreadable: that selects nothing, not everything.
    if (stored.empty() && !patterns.empty()) return out;
    const datlib::Reading reading = select.glob      ? datlib::Reading::Glob
                                    : select.literal ? datlib::Reading::Literal
                                                     : datlib::Reading::Auto;
    const datlib::SelectionResult r =
        datlib::Selection(std::move(stored), storedTexts(select.excludes, report), reading)
            .select(entries);
    for (std::size_t a = 0; a < r.arguments.size(); ++a) {
        const datlib::ArgumentMatch &m = r.arguments[a];
        // The message quotes the argument as it was typed, not its converted form. The caller's
        // miss decides whether this counts as a failure.
        if (m.how == datlib::ArgumentMatch::How::None)
            report.noMatch(typed[a], m.closest, m.suggestion, miss == Miss::Fails);
    }
    out.reserve(r.entries.size());
    // These point into the archive's own table and are not copies, which lets verify work out an
    // index from a pointer.
    for (std::size_t i : r.entries)
        out.push_back(&entries[i]);
    return out;
}

// Null stands for an unreadable name as well as a missing one, and both have been reported by
// then. The list of all names is copied only on a miss, to find close ones to suggest.
const datlib::Entry *findEntry(const datlib::Archive &archive, const std::string &utf8,
                               Reporter &report) {
    const auto name = itemName(utf8, report);
    if (!name) return nullptr;
    const datlib::Entry *entry = archive.find(*name);
    if (!entry) report.noMatch(utf8, datlib::closestNames(*name, entryNames(archive)));
    return entry;
}

} // namespace datx
