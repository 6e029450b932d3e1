/*
 * common.h - what the commands share: the archive argument, item selection,
 * name input and the codec column
 */
#ifndef DATX_COMMON_H
#define DATX_COMMON_H

#include "report.h"

#include "datlib/archive.hpp"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace datx {

/* A registered command: its parser and what runs once it has parsed. */
struct Command {
    CLI::App *app;
    std::function<int()> run;
};

/* The ARCHIVE positional and --data, which every command takes. */
struct ArchiveArgs {
    std::string index;
    std::string data;
};

/*
 * The command 'app' running 'action'. Out of memory that no item caught
 * ends it with "datx: COMMAND: out of memory" and the failure status.
 */
Command guardedCommand(CLI::App *app, std::function<int()> action);

void addArchiveArgs(CLI::App &cmd, ArchiveArgs &args);
/* The same for a command that changes the archive, which - (standard input) cannot be. */
void addArchiveToChangeArgs(CLI::App &cmd, ArchiveArgs &args);
void addJobsOption(CLI::App &cmd, unsigned &jobs);
/* --rate: the sample rate of the WAV files that "ADPC" items become. */
CLI::Option *addRateOption(CLI::App &cmd, uint32_t &rate, const std::string &description);

/* A check of a number from lo to hi, shown as "[lo - hi]": CLI11's own text repeats the type. */
template <typename T> CLI::Validator inRange(T lo, T hi) {
    return CLI::Range(lo, hi).description("[" + std::to_string(lo) + " - " + std::to_string(hi) +
                                          "]");
}

/*
 * An option that takes one of 'words' into 'value': CLI11 refuses any other word, naming the
 * words there are, and maps the word to its value, so that no command compares words itself.
 */
template <typename T>
CLI::Option *addWordOption(CLI::App &cmd, const std::string &name, T &value,
                           const std::vector<std::pair<std::string, T>> &words,
                           const std::string &description) {
    std::vector<std::string> names;
    for (const auto &w : words)
        names.push_back(w.first);
    // A transform runs before those added earlier: the word is checked, then mapped.
    return cmd.add_option(name, value, description)
        ->transform(CLI::Transformer(words).description(""))
        ->transform(CLI::IsMember(names))
        ->type_name("WORD");
}

/* The library's words for a Method or an Effort, each with the value it stands for. */
template <typename T>
std::vector<std::pair<std::string, T>>
libraryWords(std::span<const char *const> words, datlib::Result<T> (*fromWord)(std::string_view)) {
    std::vector<std::pair<std::string, T>> out;
    for (const char *w : words)
        out.emplace_back(w, fromWord(w).value());
    return out;
}

/* The ARCHIVE that stands for a one-file archive on standard input (pack: on standard output). */
inline constexpr const char *kStdioArchive = "-";
/* What messages call it. */
inline constexpr const char *kStandardInput = "standard input";

/* Opens the archive, read whole from standard input for "-", or says why not. */
datlib::Result<datlib::Archive> loadArchive(const ArchiveArgs &args);

/* Opens the archive, or reports why not. */
std::optional<datlib::Archive> openArchive(const ArchiveArgs &args, Reporter &report);

/* What every writer (pack, add, rm, rename, repack) takes besides its own options. */
struct WriteArgs {
    bool dryRun = false;  // -n: say what would be done and exit as the run would; write nothing
    bool verbose = false; // -v: a line per item on standard output
    bool quiet = false;   // -q: no closing summary line
    std::string wait;     // --wait: "" fails at once, "true" (the flag alone) waits as long as it
                          // takes, else the seconds to wait at most
};
void addWriteArgs(CLI::App &cmd, WriteArgs &args);
datlib::WriterOptions writerOptions(const WriteArgs &args);

/* A size for people: "512 bytes", "12.4 KB", "3.1 MB" (1 KB = 1024 bytes). */
std::string shownSize(uint64_t bytes);

/* "1 item", "3 items". */
std::string itemCount(std::size_t n);

/* 'bytes' written to standard output and flushed; false, reported, once standard output has
 * failed: nothing further can reach it. */
bool writeStdout(std::span<const uint8_t> bytes, Reporter &report);

/* A writer's closing line on standard error ("added 3 items ... to game.idx"), unless -q. A dry
 * run says "would ..." and that nothing was written. */
void summarize(const WriteArgs &args, const std::string &done, const std::string &wouldDo);

/* A line of -v (or of a dry run, which always tells each item) on standard output. */
void verboseLine(const WriteArgs &args, const std::string &line);

/*
 * A writer over the archive for add, rm, rename and repack, or a report why not. It opens the
 * archive once no other writer is at work on it (or fails before any work, or waits with
 * --wait); the writer's original() is the archive as opened.
 */
std::optional<datlib::ArchiveWriter> updateArchive(const ArchiveArgs &args, Reporter &report,
                                                   const datlib::WriterOptions &options = {});

/*
 * The archive that add, rm, rename or repack changes. A real run's is held by its writer (see
 * updateArchive(); 'options' with the wait of 'write'); a dry run's is opened as a reader opens
 * it, since nothing is written. 'read' is null when it could not be had (reported).
 */
struct WriteTarget {
    std::optional<datlib::Archive> archive;      // a dry run's
    std::optional<datlib::ArchiveWriter> writer; // a real run's
    const datlib::Archive *read = nullptr;

    WriteTarget(const ArchiveArgs &args, const WriteArgs &write, Reporter &report,
                datlib::WriterOptions options = {});
};

/* Puts the writer's archive in place; false (reported) when that fails. */
bool commitTarget(datlib::ArchiveWriter &writer, Reporter &report);

/* The names of every entry, in index order. */
std::vector<std::string> entryNames(const datlib::Archive &archive);

/* How the arguments that pick items are read (--glob, --literal) and what --exclude leaves out. */
struct SelectArgs {
    std::vector<std::string> excludes;
    bool glob = false;
    bool literal = false;
};

/* --exclude, and with 'readings' --glob and --literal, for a command that selects items. */
void addSelectOptions(CLI::App &cmd, SelectArgs &args, bool readings = true);

/* Whether an argument that selects nothing fails the run or only warns (rm --force). */
enum class Miss { Fails, Warns };

/*
 * selectEntries() returns the entries that the UTF-8 'patterns' (in the
 * datlib::showName() form) select, as datlib::Selection reads them, less the
 * excludes, in index order; every entry (less the excludes) when there are no
 * patterns. A pattern that selects nothing, or an argument that cannot be put
 * into code page 1252, is reported (with the closest names, or the folder's
 * glob it may have meant) and the rest still select.
 */
std::vector<const datlib::Entry *> selectEntries(const datlib::Archive &archive,
                                                 const std::vector<std::string> &patterns,
                                                 const SelectArgs &select, Reporter &report,
                                                 Miss miss = Miss::Fails);

/*
 * itemName() turns a UTF-8 name from the command line, in the datlib::showName() form,
 * into code page 1252 with '\' as the separator, or reports why it cannot be one.
 */
std::optional<std::string> itemName(const std::string &utf8, Reporter &report);

/* The entry the library finds for 'utf8', or a report naming the closest names. */
const datlib::Entry *findEntry(const datlib::Archive &archive, const std::string &utf8,
                               Reporter &report);

} // namespace datx

#endif
