// extract.cpp - Archive.extractall and Archive.verify
// ----------------------------------------------------------------------------
// extractall treats names as hostile, as datx extract does: each becomes a
// path of plain parts (datlib::safePath) or is refused, and of two items that
// would land on one file the first in index order wins (datlib::findClashes).
// Each folder on the way is opened relative to the one before it with
// O_NOFOLLOW, so a symbolic link planted there (even while we run) is met as
// ELOOP rather than followed; a file is written under a temporary name in its
// folder and renamed over its own, so nothing half-written bears an item's name.

#include "archive.h"
#include "bindings.h"
#include "errors.h"

#include "datlib/safe_path.hpp"
#include "datlib/system.hpp"
#include "datlib/verify.hpp"
#include "datlib/wav.hpp"

#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace py = pybind11;

namespace datlib::python {
namespace {

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor(Descriptor &&o) noexcept : fd(o.fd) { o.fd = -1; }
    Descriptor &operator=(Descriptor &&o) noexcept {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string systemText(const std::string &what, int err) {
    return what + ": " + systemErrorText(err);
}

bool writeAll(int fd, ByteView bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Opens (making it when missing) the folder 'name' in 'dir' without following a link.
int openFolderAt(int dir, const char *name) {
    int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && (::mkdirat(dir, name, 0777) == 0 || errno == EEXIST))
        fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

// The output folder, made with the folders above it when missing (the caller names it: a
// link there is the caller's own).
int openRoot(const std::string &root, std::string &error) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        for (std::size_t at = root.find('/', 1); at != std::string::npos;
             at = root.find('/', at + 1))
            ::mkdir(root.substr(0, at).c_str(), 0777);
        ::mkdir(root.c_str(), 0777);
        fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) error = systemText(showPath(root) + ": cannot open the folder", errno);
    return fd;
}

// Writes 'bytes' as the file 'parts' below 'root'; empty, or why not.
std::string writeBelow(int root, const std::vector<std::string> &parts, ByteView bytes) {
    Descriptor below(-1);
    int dir = root;
    std::string walked;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        walked += (walked.empty() ? "" : "/") + parts[i];
        Descriptor next(openFolderAt(dir, parts[i].c_str()));
        if (next.fd < 0) {
            const int err = errno;
            struct stat st {};
            if (err == ELOOP || (::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                 S_ISLNK(st.st_mode)))
                return "refused: would pass through the symbolic link " + walked;
            return systemText("cannot open the folder " + walked, err);
        }
        below = std::move(next);
        dir = below.fd;
    }
    const std::string &leaf = parts.back();
    struct stat st {};
    if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return "refused: would replace the symbolic link " + leaf;
        if (S_ISDIR(st.st_mode)) return "a folder of that name exists";
    }
    static std::atomic<unsigned> counter{0};
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, ".datlib-%ld-%u.tmp", static_cast<long>(::getpid()),
                  counter.fetch_add(1));
    Descriptor out(::openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.fd < 0) return systemText("cannot create it", errno);
    const bool wrote = writeAll(out.fd, bytes);
    int err = errno;
    const bool closed = ::close(std::exchange(out.fd, -1)) == 0;
    if (wrote && !closed) err = errno;
    if (wrote && closed) {
        // rename() replaces what the name holds, a link too, and never writes through one.
        if (::renameat(dir, tmp, dir, leaf.c_str()) == 0) return {};
        err = errno;
        ::unlinkat(dir, tmp, 0);
        return systemText("cannot rename into place", err);
    }
    ::unlinkat(dir, tmp, 0);
    return systemText("write failed", err);
}

std::string joined(const std::vector<std::string> &parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    return out;
}

std::string clashText(const Clash &c, const std::vector<SafePath> &paths,
                      const std::vector<Entry> &items) {
    const std::string where = joined(paths[c.with].parts, c.depth);
    const std::string other = showName(items[c.with].name);
    switch (c.kind) {
    case Clash::Kind::SameFile:
        return "not extracted: clashes with " + other + " (both would be " + where + ")";
    case Clash::Kind::FolderOfFile:
        return "not extracted: clashes with " + other + " (" + where +
               " would be that file and this item's folder)";
    case Clash::Kind::FileOfFolder:
        return "not extracted: clashes with " + other + " (" + where +
               " would be this file and that item's folder)";
    case Clash::Kind::None:
        break;
    }
    return {};
}

// (written paths, [(entry name, why, both as a message shows them)]) for the items 'chosen'.
py::tuple extract(const PyArchive &self, const py::handle &path, const std::vector<PyEntry> &chosen,
                  uint32_t rate) {
    if (rate == 0 || rate > 1000000)
        throw py::value_error("rate must be 1 to 1000000 samples a second, not " +
                              std::to_string(rate));
    const std::string root = pathFrom(path, "path");
    const std::shared_ptr<const Archive> archive = self.shared();
    std::vector<Entry> items;
    items.reserve(chosen.size());
    for (const PyEntry &e : chosen)
        items.push_back(e.entry);

    std::vector<std::string> written;
    std::vector<std::tuple<std::string, std::string, std::string>> problems;
    std::string rootError;
    bool interrupted = false;
    {
        py::gil_scoped_release unlocked;
        std::vector<SafePath> paths;
        paths.reserve(items.size());
        for (const Entry &e : items)
            paths.push_back(safePath(e.codec == kCodecAdpcm ? soundFileName(e.name) : e.name));
        const std::vector<Clash> clashes = findClashes(paths);
        const Descriptor top(openRoot(root, rootError));
        for (std::size_t i = 0; top.fd >= 0 && i < items.size(); ++i) {
            // Ctrl-C stops between items; what was written stays, as tarfile leaves it.
            {
                const py::gil_scoped_acquire held;
                if (PyErr_CheckSignals() != 0) {
                    interrupted = true;
                    break;
                }
            }
            const Entry &e = items[i];
            std::string why = paths[i].refusal.empty() ? clashText(clashes[i], paths, items)
                                                       : "refused: " + paths[i].refusal;
            if (why.empty()) {
                Result<Bytes> bytes = archive->read(e);
                if (bytes && e.codec == kCodecAdpcm) bytes = wavImage(*bytes, rate);
                why = !bytes ? (bytes.error().detail.empty() ? bytes.error().message()
                                                             : bytes.error().detail)
                             : writeBelow(top.fd, paths[i].parts, *bytes);
            }
            if (why.empty())
                written.push_back(root + (root.ends_with('/') ? "" : "/") +
                                  joined(paths[i].parts, paths[i].parts.size()));
            else
                problems.emplace_back(cp1252ToUtf8(e.name), why, showName(e.name) + ": " + why);
        }
    }
    if (interrupted) throw py::error_already_set();
    if (!rootError.empty()) throw ArchiveFailure("io", rootError, root);
    py::list paths, refused;
    for (const std::string &p : written)
        paths.append(pathToPython(p));
    for (const auto &[name, why, line] : problems)
        refused.append(py::make_tuple(py::str(name), messageText(why), messageText(line)));
    return py::make_tuple(paths, refused);
}

// ([(position or None, check, message)] faults, the same notes, [position] unchecked).
py::tuple verify(const PyArchive &self, unsigned jobs) {
    const std::shared_ptr<const Archive> archive = self.shared();
    const VerifyReport report = withoutGil([&] { return verifyArchive(*archive, jobs); });
    const auto rows = [&](const std::vector<Finding> &found) {
        py::list out;
        for (const Finding &f : found)
            out.append(py::make_tuple(f.entry == kWholeArchive ? py::object(py::none())
                                                               : py::object(py::int_(f.entry)),
                                      py::str(f.check), messageText(f.message)));
        return out;
    };
    return py::make_tuple(rows(report.faults), rows(report.notes), py::cast(report.unchecked));
}

} // namespace

void registerExtract(py::module_ &module) {
    auto archive = py::reinterpret_borrow<py::class_<PyArchive>>(module.attr("_Archive"));
    archive.def("_extract", &extract, py::arg("path"), py::arg("entries"), py::arg("rate"));
    archive.def("_verify", &verify, py::arg("jobs"));
    module.attr("DEFAULT_RATE") = kDefaultRate;
    module.def(
        "_wav_image",
        [](const py::handle &samples, uint32_t rate) {
            const py::buffer_info info = contiguousBuffer(samples);
            const Bytes image = wavImage(bytesOf(info), rate);
            return py::bytes(reinterpret_cast<const char *>(image.data()), image.size());
        },
        py::arg("samples"), py::arg("rate"));

    // An Entry survives pickling (for multiprocessing, say) and compares equal afterwards.
    auto entry = py::reinterpret_borrow<py::class_<PyEntry>>(module.attr("Entry"));
    entry.def(py::pickle(
        [](const PyEntry &e) {
            return py::make_tuple(py::bytes(e.entry.name), e.entry.codec, e.entry.offset,
                                  e.entry.unpackedSize, e.entry.packedSize, e.entry.position);
        },
        [](const py::tuple &t) {
            if (t.size() != 6) throw py::value_error("not the state of a datlib.Entry");
            PyEntry e;
            e.entry.name = t[0].cast<std::string>();
            e.entry.codec = t[1].cast<uint32_t>();
            e.entry.offset = t[2].cast<int32_t>();
            e.entry.unpackedSize = t[3].cast<uint32_t>();
            e.entry.packedSize = t[4].cast<uint32_t>();
            e.entry.position = t[5].cast<std::size_t>();
            return e;
        }));
}

} // namespace datlib::python
