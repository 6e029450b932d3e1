// common.cpp - the archive argument, selection and names shared by the commands
// ----------------------------------------------------------------------------

#include "common.h"

#include "progress.h"

#include "datlib/pattern.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

namespace datx {

Command guardedCommand(CLI::App *app, std::function<int()> action) {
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

void addArchiveArgs(CLI::App &cmd, ArchiveArgs &args) {
    cmd.add_option("ARCHIVE", args.index, "The index file (its data file is found beside it)")
        ->required();
    cmd.add_option("--data", args.data,
                   "The data file, when it is not NAME.dat beside NAME.idx nor the index itself");
}

void addJobsOption(CLI::App &cmd, unsigned &jobs) {
    cmd.add_option("-j,--jobs", jobs, "Threads to work with [default: the number of cores]")
        ->check(CLI::Range(1u, 1024u));
}

std::optional<datlib::Archive> openArchive(const ArchiveArgs &args, Reporter &report) {
    auto archive =
        datlib::Archive::open(datlib::pathFromUtf8(args.index), datlib::pathFromUtf8(args.data));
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
                if (text == "true") return {};
                char *end = nullptr;
                const double seconds = std::strtod(text.c_str(), &end);
                if (!text.empty() && *end == '\0' && seconds >= 0 && seconds < 1e9) return {};
                return "takes a number of seconds, not '" + text + "'";
            },
            ""));
}

datlib::WriterOptions writerOptions(const WriteArgs &args) {
    datlib::WriterOptions options;
    if (args.wait == "true")
        options.wait = datlib::kWaitForever;
    else if (!args.wait.empty())
        options.wait = std::chrono::milliseconds(
            static_cast<int64_t>(std::strtod(args.wait.c_str(), nullptr) * 1000));
    return options;
}

std::string shownSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char *units[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    for (; value >= 1024 && unit + 1 < std::size(units); ++unit)
        value /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

void summarize(const WriteArgs &args, const std::string &done, const std::string &wouldDo) {
    if (args.quiet) return;
    wipeProgressLine();
    const std::string line = args.dryRun ? wouldDo + " (dry run: nothing written)" : done;
    std::fprintf(stderr, "%s\n", line.c_str());
}

void verboseLine(const WriteArgs &args, const std::string &line) {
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

WriteTarget::WriteTarget(const ArchiveArgs &args, const WriteArgs &write, Reporter &report,
                         datlib::WriterOptions options) {
    if (write.dryRun) {
        archive = openArchive(args, report);
        if (archive) read = &*archive;
        return;
    }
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

std::optional<std::string> itemName(const std::string &utf8, Reporter &report) {
    auto name = datlib::readShownName(utf8);
    if (!name) {
        report.fail(causeOf(name.error())); // it quotes the text
        return std::nullopt;
    }
    return datlib::storedName(*name);
}

std::vector<const datlib::Entry *> selectEntries(const datlib::Archive &archive,
                                                 const std::vector<std::string> &patterns,
                                                 Reporter &report) {
    const auto entries = archive.entries();
    std::vector<const datlib::Entry *> out;
    if (patterns.empty()) {
        for (const auto &e : entries)
            out.push_back(&e);
        return out;
    }
    std::vector<bool> picked(entries.size(), false);
    for (const std::string &text : patterns) {
        auto converted = datlib::readShownName(text);
        if (!converted) {
            report.fail(causeOf(converted.error())); // it quotes the pattern
            continue;
        }
        const datlib::Pattern pattern(std::move(*converted));
        bool any = false;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (pattern.matches(entries[i].name)) {
                picked[i] = true;
                any = true;
            }
        if (!any) report.noMatch(text, datlib::closestNames(pattern.text(), entryNames(archive)));
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (picked[i]) out.push_back(&entries[i]);
    return out;
}

const datlib::Entry *findEntry(const datlib::Archive &archive, const std::string &utf8,
                               Reporter &report) {
    const auto name = itemName(utf8, report);
    if (!name) return nullptr;
    const datlib::Entry *entry = archive.find(*name);
    if (!entry) report.noMatch(utf8, datlib::closestNames(*name, entryNames(archive)));
    return entry;
}

} // namespace datx
