// common.cpp - the archive argument, selection and names shared by the commands
// ----------------------------------------------------------------------------

#include "common.h"

#include "datlib/pattern.hpp"
#include "os.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
    cmd.add_option("ARCHIVE", args.index,
                   "The index file (its data file is found beside it); - reads a one-file "
                   "archive from standard input")
        ->required();
    cmd.add_option("--data", args.data,
                   "The data file, when it is not NAME.dat beside NAME.idx nor the index itself");
}

void addArchiveToChangeArgs(CLI::App &cmd, ArchiveArgs &args) {
    addArchiveArgs(cmd, args);
    cmd.get_option("ARCHIVE")
        ->description("The index file (its data file is found beside it)")
        ->check(
            [](const std::string &text) -> std::string {
                return text == kStdioArchive ? "- (standard input) can be read, not changed; a "
                                               "file named - is ./-"
                                             : "";
            },
            "");
}

void addJobsOption(CLI::App &cmd, unsigned &jobs) {
    cmd.add_option("-j,--jobs", jobs, "Threads to work with [default: the number of cores]")
        ->check(CLI::Range(1u, 1024u));
}

namespace {

// The whole of standard input: no archive passes kMaxDataSize bytes, so no more is taken.
datlib::Result<datlib::Bytes> readStandardInput() {
    const std::filesystem::path label = datlib::pathFromUtf8(kStandardInput);
    os::setBinaryStdin();
    constexpr std::size_t kStep = std::size_t{1} << 20;
    datlib::Bytes bytes;
    std::size_t got = 0;
    errno = 0;
    for (;;) {
        if (got > datlib::kMaxDataSize)
            return datlib::makeError(datlib::ErrorKind::TooLarge, label, {},
                                     "more than " + std::to_string(datlib::kMaxDataSize) +
                                         " bytes, larger than any archive");
        try {
            bytes.resize(got + kStep);
        } catch (const std::bad_alloc &) {
            return datlib::makeError(datlib::ErrorKind::OutOfMemory, label, {},
                                     "out of memory after " + std::to_string(got) + " bytes");
        }
        const std::size_t n = std::fread(bytes.data() + got, 1, kStep, stdin);
        got += n;
        if (n < kStep) break;
    }
    if (std::ferror(stdin)) return datlib::ioError(label, errno, "cannot read");
    bytes.resize(got);
    bytes.shrink_to_fit();
    return bytes;
}

} // namespace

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

std::optional<datlib::ArchiveWriter> updateArchive(datlib::Archive archive, Reporter &report,
                                                   const datlib::WriterOptions &options) {
    auto writer = datlib::ArchiveWriter::update(std::move(archive), options);
    if (!writer) {
        report.fail(writer.error().message());
        return std::nullopt;
    }
    return std::move(*writer);
}

int commitArchive(datlib::ArchiveWriter &writer, Reporter &report) {
    if (auto done = writer.commit(); !done) report.fail(done.error().message());
    return report.status();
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
