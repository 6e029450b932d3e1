// sources.cpp - walking pack's arguments and checking the names they give
// ----------------------------------------------------------------------------

#include "sources.h"

#include "datlib/archive.hpp"
#include "datlib/safe_path.hpp"
#include "os.h"

#include "datlib/pattern.hpp"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <system_error>

namespace datx {

namespace fs = std::filesystem;

namespace {

// The files being written, which a walk must leave out. Their sizes let a walk compare
// identities only for files of the same size (or of a size it was not told), not for every file.
struct Skip {
    fs::path path;
    uint64_t size;
};

std::vector<Skip> skipTargets(const std::vector<fs::path> &paths) {
    std::vector<Skip> out;
    for (const fs::path &p : paths) {
        std::error_code ec;
        const uint64_t size = fs::file_size(p, ec);
        if (!ec) out.push_back({p, size});
    }
    return out;
}

bool isSkipped(const fs::path &file, uint64_t size, const std::vector<Skip> &skip) {
    std::error_code ec;
    for (const Skip &s : skip)
        if ((s.size == size || size == 0) && fs::equivalent(file, s.path, ec)) return true;
    return false;
}

struct Found {
    fs::path path;
    uint64_t size;
    const char *leftOut = nullptr; // why it is not a source, for what is neither file nor folder
    bool link = false;             // a file reached through a symbolic link
    bool operator<(const Found &other) const { return path < other.path; }
};

// Adds the regular files below 'folder' (links to folders are not followed) to 'files', and
// what is neither a file nor a folder with the reason it is left out.
bool filesBelow(const fs::path &folder, const std::vector<Skip> &skip, std::vector<Found> &files,
                std::string &error) {
    std::vector<os::FolderEntry> entries;
    if (!os::readFolder(datlib::pathToUtf8(folder), entries, error)) return false;
    for (const os::FolderEntry &e : entries) {
        fs::path path = folder / datlib::pathFromUtf8(e.name);
        if (e.folder) {
            if (!filesBelow(path, skip, files, error)) return false;
        } else if (!e.file) {
            files.push_back({std::move(path), 0, e.other});
        } else if (!isSkipped(path, e.size, skip)) {
            files.push_back({std::move(path), e.size, nullptr, e.link});
        }
    }
    return true;
}

// One candidate: 'lead' (code page 1252) and the rest of the name as UTF-8 parts, then checked.
void addSource(const std::string &lead, const std::string &utf8Name, const fs::path &file,
               uint64_t size, const std::string &pathText, std::vector<Source> &out,
               Reporter &report, bool &ok) {
    const std::string shownFile = datlib::showPath(pathText);
    auto name = datlib::utf8ToCp1252(utf8Name);
    if (!name) {
        report.fail(shownFile + ": its name " + causeOf(name.error()));
        ok = false;
        return;
    }
    std::string cp = datlib::storedName(lead + *name);
    if (auto valid = datlib::checkName(cp); !valid) {
        report.fail(shownFile + ": cannot be named '" + datlib::showName(cp) +
                    "': " + causeOf(valid.error()));
        ok = false;
        return;
    }
    out.push_back({std::move(cp), file, shownFile, size});
}

// The index may hold any name for its host, but one that extract refuses is worth a word. A
// prefix that extract refuses is said once, not for each of the items under it.
void warnOfRefusedNames(const std::string &prefix, const std::string &lead,
                        const std::vector<Source> &sources, Reporter &report) {
    if (!lead.empty()) {
        const std::string why = datlib::safePath(lead + "x").refusal;
        if (!why.empty()) {
            report.warn("--prefix " + datlib::showPath(prefix) +
                        ": extract will refuse every item under it: " + why);
            return;
        }
    }
    for (const Source &s : sources) {
        const std::string why = datlib::safePath(s.name).refusal;
        if (!why.empty())
            report.warn(datlib::showName(s.name) + " (from " + s.shownFile +
                        "): extract will refuse it: " + why);
    }
}

// The --exclude patterns, read as item patterns are; each that cannot be is reported.
bool readExcludes(const std::vector<std::string> &texts, std::vector<datlib::Pattern> &out,
                  Reporter &report) {
    bool ok = true;
    for (const std::string &text : texts) {
        auto typed = datlib::readShownName(text);
        if (!typed) {
            report.fail("--exclude: " + causeOf(typed.error()));
            ok = false;
            continue;
        }
        out.emplace_back(std::move(*typed));
    }
    return ok;
}

// Whether a pattern matches any of the texts (UTF-8) a file is known by. Each is compared in
// code page 1252 where it has one, so that case folds as it does for item names.
bool excluded(const std::vector<datlib::Pattern> &patterns,
              std::initializer_list<std::string> texts) {
    if (patterns.empty()) return false;
    for (const std::string &text : texts) {
        if (text.empty()) continue;
        auto cp = datlib::utf8ToCp1252(text);
        const std::string name = datlib::storedName(cp ? *cp : text); // '\\' between parts
        for (const datlib::Pattern &p : patterns)
            if (p.matches(name)) return true;
    }
    return false;
}

// Whether 'target' (canonical) lies inside one of 'roots' (canonical).
bool inside(const fs::path &target, const std::vector<fs::path> &roots) {
    for (const fs::path &root : roots) {
        auto [r, t] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
        if (r == root.end() || (std::next(r) == root.end() && r->empty())) return true;
    }
    return false;
}

} // namespace

bool gatherSources(const std::vector<std::string> &args, const GatherOptions &options,
                   std::vector<Source> &out, Reporter &report) {
    bool ok = true;
    const std::string &prefix = options.prefix;
    std::vector<datlib::Pattern> exclude;
    if (!readExcludes(options.exclude, exclude, report)) return false;
    auto typed = datlib::readShownName(prefix);
    if (!typed) {
        report.fail("--prefix: " + causeOf(typed.error()));
        return false;
    }
    std::string lead = datlib::storedName(*typed);
    while (!lead.empty() && lead.back() == '\\')
        lead.pop_back();
    if (!lead.empty()) lead += '\\';
    const std::vector<Skip> skipped = skipTargets(options.skip);
    // The folders given, where links may lead without leaving the tree.
    std::vector<fs::path> roots;
    for (const std::string &arg : args) {
        std::error_code ec;
        const fs::path root = datlib::pathFromUtf8(arg);
        if (fs::is_directory(root, ec)) {
            fs::path real = fs::canonical(root, ec);
            if (!ec) roots.push_back(std::move(real));
        }
    }

    for (const std::string &arg : args) {
        const fs::path root = datlib::pathFromUtf8(arg);
        std::error_code ec;
        const fs::file_status st = fs::status(root, ec);
        if (ec || !fs::exists(st)) {
            report.fail(datlib::showPath(arg) + ": no such file or folder");
            ok = false;
            continue;
        }
        if (fs::is_regular_file(st)) {
            const uint64_t size = fs::file_size(root, ec);
            if (excluded(exclude, {arg, datlib::pathToUtf8(root.filename())})) continue;
            if (!isSkipped(root, ec ? 0 : size, skipped))
                addSource(lead, datlib::pathToUtf8(root.filename()), root, ec ? 0 : size, arg, out,
                          report, ok);
            continue;
        }
        if (!fs::is_directory(st)) {
            report.fail(datlib::showPath(arg) + ": not a file or folder");
            ok = false;
            continue;
        }
        std::vector<Found> files;
        if (std::string error; !filesBelow(root, skipped, files, error)) {
            report.fail(datlib::showPath(arg) + ": cannot read the folder: " + error);
            ok = false;
        }
        std::sort(files.begin(), files.end());
        for (const Found &f : files) {
            // Said, so that nothing a user expected in the archive is missing unannounced.
            if (f.leftOut != nullptr) {
                report.note(datlib::showPath(datlib::pathToUtf8(f.path)) +
                            ": left out: " + f.leftOut);
                continue;
            }
            std::string rel;
            for (const fs::path &part : f.path.lexically_relative(root)) {
                if (!rel.empty()) rel += '\\';
                rel += datlib::pathToUtf8(part);
            }
            const std::string walked = datlib::pathToUtf8(f.path);
            if (excluded(exclude, {walked, rel, datlib::pathToUtf8(f.path.filename())})) continue;
            if (f.link && !options.followLinks) {
                // A link out of the tree would pack a file that nobody asked for (say
                // /etc/passwd); one that stays inside is packed as the file it leads to.
                std::error_code linkError;
                const fs::path target = fs::canonical(f.path, linkError);
                if (linkError || !inside(target, roots)) {
                    // The link's own text: what the user made, wherever the tree lies.
                    const fs::path text = fs::read_symlink(f.path, linkError);
                    report.note(datlib::showPath(walked) + ": left out: a symbolic link to " +
                                datlib::showPath(datlib::pathToUtf8(text)) +
                                ", outside the folders given (--follow-links takes it)");
                    continue;
                }
            }
            addSource(lead, rel, f.path, f.size, datlib::pathToUtf8(f.path), out, report, ok);
        }
    }

    std::stable_sort(out.begin(), out.end(), [](const Source &a, const Source &b) {
        return datlib::compareNames(a.name, b.name) < 0;
    });
    std::vector<std::string> names;
    names.reserve(out.size());
    for (const Source &s : out)
        names.push_back(s.name);
    for (const auto &[first, second] : datlib::equalNames(names)) {
        report.fail(out[second].shownFile + ": name '" + datlib::showName(out[second].name) +
                    "' equals the name of " + out[first].shownFile +
                    " (names are compared without regard to case)");
        ok = false;
    }
    if (ok) warnOfRefusedNames(prefix, lead, out, report);
    return ok;
}

std::vector<std::size_t> storeOrder(const std::vector<Source> &sources) {
    std::vector<std::size_t> order(sources.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return sources[a].size > sources[b].size;
    });
    return order;
}

} // namespace datx
