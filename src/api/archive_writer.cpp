// archive_writer.cpp - ArchiveWriter: new archives, and changes that cannot half-happen
// ----------------------------------------------------------------------------
// Items' stored bytes go to the spool as they are added, so the writer keeps
// only the table in memory. commit() writes the index to a temporary file,
// flushes what it wrote, takes the library's unshared lock on the target files
// and renames the new files into place: data file first, index last.
//
// Layouts of the data file:
// - fresh: a new archive; the spool is a temporary file beside the target that
//   becomes the data file, items in the order added.
// - keep: update() of a two-file archive. New items go to a spool of their
//   own; commit() takes the library's unshared lock on the old data file and
//   appends the spool behind its end: nothing the old index covers changes, so
//   the old index stays valid at every moment and the index's rename is the
//   one step that commits. Until then the old files are only read, so other
//   readers (the same program's among them) go on while items are encoded.
//   Bytes appended by a writer that fails are cut off again; a killed one
//   leaves them, covered by no entry, for repack to drop. Without new items
//   the data file is not written at all.
// - compact: items back to back, old ones first in their old order, then the
//   new ones, in a temporary file; used for one-file archives (index and data
//   are one rename) and on request.
// A one-file archive is its index followed by the data, offsets counted from
// the start of the file.
//
// Temporary files have no name where the system allows (Linux's O_TMPFILE) and
// get one only just before their rename, so a writer killed before that leaves
// nothing. Named ones ("TARGET.PID.N.tmp": Windows, file systems without such
// files, and the moment before a rename) that a killed writer leaves are
// removed by the next create() or update() of the archive once process PID is
// gone, or when the process of that number started after the file was last
// written, which a writer cannot have.

#include "api/archive_access.h"
#include "api/errors.h"
#include "datlib/archive.hpp"
#include "format/archive.h"
#include "platform/archive_file.h"
#include "platform/collate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace datlib {
namespace {

constexpr std::size_t kCopyChunk = 1 << 20;
constexpr std::string_view kTemporarySuffix = ".tmp";

std::string temporaryName(const std::string &target) {
    static std::atomic<unsigned> counter{0};
    return target + "." + std::to_string(platProcessId()) + "." + std::to_string(++counter) +
           std::string(kTemporarySuffix);
}

/* The number that 'text' spells in decimal digits, or false past 32 bits (no process's). */
bool parseDigits(std::string_view text, unsigned long *n) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) return false;
    *n = static_cast<unsigned long>(value);
    return true;
}

/*
 * Removes the "TARGET.PID.N.tmp" files beside 'target' that writers killed before they could
 * clean up left behind; a live writer's are kept (platTemporaryIsStale). Best effort: what
 * cannot be listed or removed stays for the next run, and the change goes on.
 */
void sweepStaleTemporaries(const std::string &target) {
#ifdef _WIN32
    const std::size_t slash = target.find_last_of("/\\");
#else
    const std::size_t slash = target.find_last_of('/');
#endif
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(folder.size()) + ".";
    std::vector<std::string> names;
    if (base.size() == 1 || platListFolder(folder, &names) != 0) return;
    for (const std::string &name : names) {
        if (name.size() <= base.size() + kTemporarySuffix.size() || !name.starts_with(base) ||
            !name.ends_with(kTemporarySuffix))
            continue;
        const std::string_view middle = std::string_view(name).substr(
            base.size(), name.size() - base.size() - kTemporarySuffix.size());
        const std::size_t dot = middle.find('.');
        unsigned long pid = 0, n = 0;
        if (dot == std::string_view::npos || !parseDigits(middle.substr(0, dot), &pid) ||
            !parseDigits(middle.substr(dot + 1), &n))
            continue;
        bool stale = false;
        if (platTemporaryIsStale(folder + name, pid, &stale) == 0 && stale)
            (void)platRemoveFile(folder + name);
    }
}

struct NameLess {
    bool operator()(const std::string &a, const std::string &b) const {
        return platCompareNames(a.c_str(), b.c_str(), b.size() + 1) < 0;
    }
};

enum class Layout { Fresh, Keep, Compact };

/* Where an item's stored bytes are now. */
struct Item {
    uint32_t codec = 0;
    uint32_t unpackedSize = 0;
    uint32_t packedSize = 0;
    bool inBase = false; // in the old data file, at 'at'; otherwise in the spool, at 'at'
    uint64_t at = 0;
    uint64_t order = 0; // for compact layouts: old items by offset, then new ones as added
};

std::string tooLargeDetail(uint64_t size) {
    return "the data file would be " + std::to_string(size) + " bytes, more than " +
           std::to_string(kMaxDataSize);
}

/*
 * An index whose entries lie outside its data file is the wrong pair, or a
 * damaged one: a change written over it would carry the fault on or lose
 * what lies behind the table, so it is refused with the items named.
 */
Status checkPlacement(const Archive &archive) {
    constexpr std::size_t kNamed = 5;
    std::vector<const Entry *> outside;
    for (const Entry &e : archive.entries())
        if (e.offset < 0 || uint64_t(uint32_t(e.offset)) + e.packedSize > archive.dataSize())
            outside.push_back(&e);
    if (outside.empty()) return {};
    const std::string where = "the data file " + showPath(ArchiveAccess::dataUtf8(archive)) + " (" +
                              std::to_string(archive.dataSize()) + " bytes)";
    const std::string tail = "; nothing is changed (repair the archive, or give its data file)";
    if (outside.size() == 1) {
        const Entry &e = *outside.front();
        const std::string span =
            e.offset < 0 ? "offset " + std::to_string(e.offset) + " lies before"
                         : "stored bytes " + std::to_string(e.offset) + " to " +
                               std::to_string(uint64_t(uint32_t(e.offset)) + e.packedSize) +
                               " pass the end of";
        return makeErrorU8(ErrorKind::Truncated, ArchiveAccess::indexUtf8(archive), e.name,
                           span + " " + where + tail);
    }
    std::string names;
    for (std::size_t i = 0; i < outside.size() && i < kNamed; ++i)
        names += (i == 0 ? "'" : ", '") + showName(outside[i]->name) + "'";
    if (outside.size() > kNamed)
        names += " and " + std::to_string(outside.size() - kNamed) + " more";
    return makeErrorU8(ErrorKind::Truncated, ArchiveAccess::indexUtf8(archive), {},
                       std::to_string(outside.size()) + " items lie outside " + where + ": " +
                           names + tail);
}

// The end of a WriterOptions::wait.
class Deadline {
  public:
    explicit Deadline(std::chrono::milliseconds wait)
        : forever_(wait == kWaitForever),
          at_(std::chrono::steady_clock::now() +
              (forever_ || wait.count() < 0 ? std::chrono::milliseconds(0) : wait)) {}

    /* Runs 'attempt' (0 or an error) again while the file is busy and the wait lasts. */
    template <typename F> int retry(F attempt) const {
        for (;;) {
            const int error = attempt();
            if (error == 0 || !platErrorIsBusy(error) ||
                (!forever_ && std::chrono::steady_clock::now() >= at_))
                return error;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

  private:
    bool forever_;
    std::chrono::steady_clock::time_point at_;
};

// Taken before the archive is read, so that a second writer fails (or waits) before any work.
Result<WriterLock> takeWriterLock(const std::string &indexPath, const Deadline &deadline) {
    WriterLock lock;
    if (int error = deadline.retry([&] { return lock.tryAcquire(indexPath); })) {
        if (!platErrorIsBusy(error))
            return ioErrorU8(indexPath, error, "cannot lock it to change it");
        Error e = makeErrorU8(ErrorKind::Io, indexPath, {},
                              "cannot change it: another writer is changing it");
        e.systemError = error;
        return e;
    }
    return lock;
}

} // namespace

struct ArchiveWriter::Impl {
    std::string indexPath;
    std::string dataPath;
    bool single = false;
    Layout layout = Layout::Fresh;
    std::optional<Archive> base;
    std::map<std::string, Item, NameLess> items;

    OutFile spool;
    std::string spoolPath;
    std::string spoolTarget; // the file the spool becomes: what messages name
    uint64_t spoolSize = 0;  // where the spool ends, counted in the data file it becomes
    uint64_t spoolBase = 0;  // keep layout: the old data file's size, where the spool goes
    bool spoolHasDeadBytes = false;
    bool spoolFailed = false; // a write failed and what it left could not be cut off
    OutFile dataAppend;       // keep layout, in commit(): the old data file, locked
    bool appending = false;   // dataAppend holds the lock and may have grown
    uint64_t appendFrom = 0;  // its size before this writer added to it
    bool indexReplaced = false;
    uint64_t nextOrder = 0;
    bool spent = false;

    WriterFaults faults;
    uint64_t written = 0;
    int renames = 0;
    bool dead = false;

    std::vector<std::string> temporaries; // removed unless committed

    Deadline deadline{std::chrono::milliseconds(0)};
    WriterLock writers;   // declared last: released after the temporaries go
    WriterLock successor; // the new index's, taken before it is renamed into place

    ~Impl() { discardTemporaries(); }

    // --- file operations, through the test seam ---------------------------------
    int writeBytes(OutFile &file, const void *data, std::size_t size);
    int syncFile(OutFile &file);
    int renameFile(const std::string &from, const std::string &to);
    void discardTemporaries();
    Result<OutFile> createTemporary(const std::string &target, std::string *path);
    Status nameTemporary(OutFile &file, const std::string &target, std::string *path);

    // --- the steps -------------------------------------------------------------
    Status checkNew(std::string_view name, const std::string *except = nullptr) const;
    Status openSpool();
    Status readBackSpool(SharedFile *in);
    Status openDataToAppend();
    Status appendToSpool(ByteView bytes, const std::string &name);
    Status appendSpoolToData();
    Status copyRange(const SharedFile &from, const std::string &fromPath, uint64_t offset,
                     uint64_t size, OutFile &to, const std::string &toPath);
    Status commit();
};

// --- the test seam ---------------------------------------------------------------

int ArchiveWriter::Impl::writeBytes(OutFile &file, const void *data, std::size_t size) {
    if (dead) return EIO;
    if (faults.writeLimit - written < size) {
        const auto part = static_cast<std::size_t>(faults.writeLimit - written);
        if (part != 0) (void)file.write(data, part);
        written = faults.writeLimit;
        dead = faults.dies;
        return ENOSPC;
    }
    if (int error = file.write(data, size)) return error;
    written += size;
    return 0;
}

int ArchiveWriter::Impl::syncFile(OutFile &file) {
    return dead ? EIO : file.sync();
}

int ArchiveWriter::Impl::renameFile(const std::string &from, const std::string &to) {
    if (dead) return EIO;
    if (renames++ == faults.failingRename) {
        dead = faults.dies;
        return EACCES;
    }
    return platRenameReplace(from, to);
}

void ArchiveWriter::Impl::discardTemporaries() {
    if (dead) { // a killed process cleans nothing up
        spool.close();
        dataAppend.close();
        return;
    }
    // Bytes appended for an index that never came: the old index covers none of them.
    if (appending && !indexReplaced && dataAppend.isOpen()) (void)dataAppend.truncate(appendFrom);
    dataAppend.close();
    spool.close();
    for (const std::string &path : temporaries)
        (void)platRemoveFile(path);
    temporaries.clear();
}

void WriterAccess::setFaults(ArchiveWriter &writer, const WriterFaults &faults) {
    writer.impl_->faults = faults;
}

uint64_t WriterAccess::bytesWritten(const ArchiveWriter &writer) {
    return writer.impl_->written;
}

// --- writing ---------------------------------------------------------------------

/*
 * A file that becomes 'target' or is read back: without a name where the system has such
 * files, so that a killed writer leaves nothing, and named only when it must be renamed or
 * opened again (*path is empty until then). Elsewhere it is "TARGET.PID.N.tmp", which the
 * next writer of the archive removes once process PID is gone (sweepStaleTemporaries).
 */
Result<OutFile> ArchiveWriter::Impl::createTemporary(const std::string &target, std::string *path) {
    path->clear();
    OutFile file;
    if (file.createUnnamed(target) == 0) return file;
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = temporaryName(target);
        const int error = file.create(*path);
        if (error == 0) {
            temporaries.push_back(*path);
            return file;
        }
        bool exists = false;
        if (platFileExists(*path, &exists) != 0 || !exists)
            return ioErrorU8(target, error, "cannot create a temporary file beside it");
    }
    return ioErrorU8(target, EEXIST, "cannot find a free temporary name beside it");
}

Status ArchiveWriter::Impl::nameTemporary(OutFile &file, const std::string &target,
                                          std::string *path) {
    if (!file.unnamed()) return {};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = temporaryName(target);
        const int error = file.name(name);
        if (error == 0) {
            *path = name;
            temporaries.push_back(name);
            return {};
        }
        if (error != EEXIST)
            return ioErrorU8(target, error, "cannot name a temporary file beside it");
    }
    return ioErrorU8(target, EEXIST, "cannot find a free temporary name beside it");
}

Status ArchiveWriter::Impl::copyRange(const SharedFile &from, const std::string &fromPath,
                                      uint64_t offset, uint64_t size, OutFile &to,
                                      const std::string &toPath) {
    Bytes buffer;
    if (!tryResize(buffer, size < kCopyChunk ? size : kCopyChunk)) return outOfMemory(fromPath);
    while (size > 0) {
        const std::size_t n = size < buffer.size() ? static_cast<std::size_t>(size) : buffer.size();
        std::size_t got = 0;
        if (int error = from.readAt(offset, buffer.data(), n, &got))
            return ioErrorU8(fromPath, error, "cannot read");
        if (got < n)
            return makeErrorU8(ErrorKind::Truncated, fromPath, {}, "the file ended while copying");
        if (int error = writeBytes(to, buffer.data(), n))
            return ioErrorU8(toPath, error, "cannot write");
        offset += n;
        size -= n;
    }
    return {};
}

Status ArchiveWriter::Impl::openDataToAppend() {
    spoolTarget = dataPath;
    uint64_t end = 0;
    // The lock covers every byte appended, until the index that covers them is in place.
    if (int error = deadline.retry(
            [&] { return dataAppend.openToAppend(ArchiveAccess::dataFile(*base), &end); }))
        return lockRefused(dataPath, error, "cannot add to it", 1);
    if (end != base->dataSize()) {
        dataAppend.close();
        return makeErrorU8(ErrorKind::Io, dataPath, {},
                           "it changed since the archive was opened (" +
                               std::to_string(base->dataSize()) + " bytes then, " +
                               std::to_string(end) + " now)");
    }
    appending = true;
    appendFrom = end;
    return {};
}

Status ArchiveWriter::Impl::appendSpoolToData() {
    SharedFile spoolIn;
    if (Status s = readBackSpool(&spoolIn); !s) return s;
    if (Status s = openDataToAppend(); !s) return s;
    return copyRange(spoolIn, spoolTarget, 0, spoolSize - spoolBase, dataAppend, dataPath);
}

Status ArchiveWriter::Impl::readBackSpool(SharedFile *in) {
    // Closed and read back: Windows opens no file that a writer holds unshared. A file without
    // a name is opened again before it is closed, which keeps it, still without a name.
    int error = 0;
    if (spool.unnamed()) {
        error = in->open(spool.reopenPath());
        if (int closed = spool.close(); error == 0 && closed != 0)
            return ioErrorU8(spoolTarget, closed, "cannot write");
    } else {
        if (int closed = spool.close()) return ioErrorU8(spoolTarget, closed, "cannot write");
        error = in->open(spoolPath);
    }
    if (error != 0) return ioErrorU8(spoolTarget, error, "cannot read back what was written");
    return {};
}

Status ArchiveWriter::Impl::openSpool() {
    if (spool.isOpen()) return {};
    spoolTarget = single ? indexPath : dataPath;
    Result<OutFile> file = createTemporary(spoolTarget, &spoolPath);
    if (!file) return std::move(file).error();
    spool = std::move(*file);
    if (layout == Layout::Keep) spoolBase = spoolSize = base->dataSize();
    return {};
}

Status ArchiveWriter::Impl::appendToSpool(ByteView bytes, const std::string &name) {
    if (spoolFailed)
        return makeErrorU8(ErrorKind::Io, spoolTarget, name,
                           "cannot write: an earlier write to it failed");
    if (Status s = openSpool(); !s) return s;
    if (int error = writeBytes(spool, bytes.data(), bytes.size())) {
        // A part written stays out of the next item's place.
        if (dead || spool.truncate(spoolSize - spoolBase) != 0) spoolFailed = true;
        return ioErrorU8(spoolTarget, error, "cannot write", name);
    }
    spoolSize += bytes.size();
    return {};
}

Status ArchiveWriter::Impl::checkNew(std::string_view name, const std::string *except) const {
    if (spent)
        return makeErrorU8(ErrorKind::InvalidArgument, indexPath, std::string(name),
                           "the writer has already committed");
    if (Status s = checkName(name); !s) return withContextU8(std::move(s).error(), indexPath, {});
    const auto it = items.find(std::string(name));
    if (it != items.end() && (except == nullptr || it->first != *except))
        return makeErrorU8(ErrorKind::InvalidName, indexPath, std::string(name),
                           "the archive already holds an item of that name (\"" +
                               showName(it->first) + "\")");
    return {};
}

// --- the public face -------------------------------------------------------------

ArchiveWriter::ArchiveWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ArchiveWriter::ArchiveWriter(ArchiveWriter &&) noexcept = default;
ArchiveWriter &ArchiveWriter::operator=(ArchiveWriter &&) noexcept = default;
ArchiveWriter::~ArchiveWriter() = default;

Result<ArchiveWriter> ArchiveWriter::create(const std::filesystem::path &indexFile,
                                            const std::filesystem::path &dataFile,
                                            const WriterOptions &options) {
    const std::string indexPath = pathToUtf8(indexFile);
    const std::string dataPath = pathToUtf8(dataFile);
    if (indexPath.empty())
        return makeErrorU8(ErrorKind::InvalidArgument, {}, {}, "no index path given");
    auto impl = std::make_unique<Impl>();
    impl->indexPath = indexPath;
    impl->dataPath = dataPath.empty() ? indexPath : dataPath;
    impl->single = samePath(impl->dataPath, indexPath);
    impl->layout = impl->single ? Layout::Compact : Layout::Fresh;
    impl->deadline = Deadline(options.wait);
    Result<WriterLock> lock = takeWriterLock(impl->indexPath, impl->deadline);
    if (!lock) return std::move(lock).error();
    impl->writers = std::move(*lock);
    sweepStaleTemporaries(impl->indexPath);
    if (!impl->single) sweepStaleTemporaries(impl->dataPath);
    return ArchiveWriter(std::move(impl));
}

Result<ArchiveWriter> ArchiveWriter::update(Archive archive, const WriterOptions &options) {
    if (ArchiveAccess::inMemory(archive))
        return makeErrorU8(ErrorKind::InvalidArgument, ArchiveAccess::indexUtf8(archive), {},
                           "an archive read from bytes has no file to change");
    auto impl = std::make_unique<Impl>();
    impl->deadline = Deadline(options.wait);
    Result<WriterLock> lock = takeWriterLock(ArchiveAccess::indexUtf8(archive), impl->deadline);
    if (!lock) return std::move(lock).error();
    impl->writers = std::move(*lock);
    return updateLocked(std::move(archive), options, std::move(impl));
}

Result<ArchiveWriter> ArchiveWriter::update(const std::filesystem::path &indexFile,
                                            const std::filesystem::path &dataFile,
                                            const WriterOptions &options) {
    auto impl = std::make_unique<Impl>();
    impl->deadline = Deadline(options.wait);
    Result<WriterLock> lock = takeWriterLock(pathToUtf8(indexFile), impl->deadline);
    if (!lock) return std::move(lock).error();
    impl->writers = std::move(*lock);
    std::optional<Result<Archive>> archive;
    // Held unshared for a moment (a host's call through the C exports): waited for alike.
    (void)impl->deadline.retry([&] {
        archive.emplace(Archive::open(indexFile, dataFile));
        const bool busy = !*archive && archive->error().kind == ErrorKind::Io;
        return busy ? archive->error().systemError : 0;
    });
    if (!*archive) return std::move(*archive).error();
    return updateLocked(std::move(**archive), options, std::move(impl));
}

Result<ArchiveWriter> ArchiveWriter::updateLocked(Archive archive, const WriterOptions &options,
                                                  std::unique_ptr<Impl> impl) {
    impl->indexPath = ArchiveAccess::indexUtf8(archive);
    impl->dataPath = ArchiveAccess::dataUtf8(archive);
    impl->single = archive.singleFile();
    impl->layout = impl->single || options.compact ? Layout::Compact : Layout::Keep;
    if (Status s = checkPlacement(archive); !s) return std::move(s).error();
    // A reader that would refuse the commit's lock is found now, not after the work. Where this
    // program holds the archive open besides, it is left to the commit: that hold may go first.
    if (archivesHolding(ArchiveAccess::dataUtf8(archive)) <= 1)
        if (int error = impl->deadline.retry(
                [&] { return ArchiveAccess::dataFile(archive).probeExclusive(); }))
            return lockRefused(ArchiveAccess::dataUtf8(archive), error, "cannot change it", 1);
    for (const Entry &e : archive.entries()) {
        Item item{e.codec, e.unpackedSize, e.packedSize, true, uint32_t(e.offset), 0};
        auto [it, inserted] = impl->items.emplace(e.name, item);
        if (!inserted)
            return makeErrorU8(ErrorKind::InvalidName, ArchiveAccess::indexUtf8(archive), e.name,
                               "the archive holds two items of this name");
    }
    // Old items in the order of their bytes, so that a compact copy reads the file once.
    std::vector<Item *> byOffset;
    for (auto &[name, item] : impl->items)
        byOffset.push_back(&item);
    std::stable_sort(byOffset.begin(), byOffset.end(),
                     [](const Item *a, const Item *b) { return a->at < b->at; });
    for (Item *item : byOffset)
        item->order = impl->nextOrder++;
    impl->base.emplace(std::move(archive));
    sweepStaleTemporaries(impl->indexPath);
    if (!impl->single) sweepStaleTemporaries(impl->dataPath);
    return ArchiveWriter(std::move(impl));
}

Status ArchiveWriter::addEncoded(std::string_view name, const EncodedItem &encoded) {
    Impl &w = *impl_;
    if (Status s = w.checkNew(name); !s) return s;
    const std::string key(name);
    if (encoded.stored.size() > 0xFFFFFFFFu)
        return makeErrorU8(ErrorKind::TooLarge, w.indexPath, key, "items are at most 4 GiB");
    const uint64_t start =
        w.spool.isOpen() || w.layout != Layout::Keep ? w.spoolSize : w.base->dataSize();
    if (start + encoded.stored.size() > kMaxDataSize)
        return makeErrorU8(ErrorKind::TooLarge, w.dataPath, key,
                           tooLargeDetail(start + encoded.stored.size()));
    const uint64_t at = start;
    if (Status s = w.appendToSpool(encoded.stored, key); !s) return s;
    w.items.emplace(key,
                    Item{encoded.codec, encoded.unpackedSize,
                         static_cast<uint32_t>(encoded.stored.size()), false, at, w.nextOrder++});
    return {};
}

Status ArchiveWriter::add(std::string_view name, ByteView plain, const EncodeOptions &options) {
    if (Status s = impl_->checkNew(name); !s) return s;
    Result<EncodedItem> encoded = encode(plain, options);
    if (!encoded)
        return withContextU8(std::move(encoded).error(), impl_->indexPath, std::string(name));
    return addEncoded(name, *encoded);
}

Status ArchiveWriter::addFile(std::string_view name, const std::filesystem::path &path,
                              const EncodeOptions &options) {
    if (Status s = impl_->checkNew(name); !s) return s;
    Result<Bytes> bytes = readFile(path);
    if (!bytes) return std::move(bytes).error();
    return add(name, *bytes, options);
}

Status ArchiveWriter::remove(std::string_view name) {
    Impl &w = *impl_;
    if (w.spent)
        return makeErrorU8(ErrorKind::InvalidArgument, w.indexPath, std::string(name),
                           "the writer has already committed");
    const auto it = w.items.find(std::string(name));
    if (it == w.items.end())
        return makeErrorU8(ErrorKind::NotFound, w.indexPath, std::string(name), "no such item");
    if (!it->second.inBase) w.spoolHasDeadBytes = true;
    w.items.erase(it);
    return {};
}

Status ArchiveWriter::rename(std::string_view from, std::string_view to) {
    Impl &w = *impl_;
    const auto it = w.items.find(std::string(from));
    if (it == w.items.end())
        return makeErrorU8(ErrorKind::NotFound, w.indexPath, std::string(from), "no such item");
    const std::string old = it->first;
    if (Status s = w.checkNew(to, &old); !s) return s;
    const Item item = it->second;
    w.items.erase(it);
    w.items.emplace(std::string(to), item);
    return {};
}

bool ArchiveWriter::contains(std::string_view name) const {
    return impl_->items.count(std::string(name)) != 0;
}

std::size_t ArchiveWriter::size() const {
    return impl_->items.size();
}

const Archive *ArchiveWriter::original() const {
    return impl_->base ? &*impl_->base : nullptr;
}

Status ArchiveWriter::commit() {
    Impl &w = *impl_;
    if (w.spent)
        return makeErrorU8(ErrorKind::InvalidArgument, w.indexPath, {},
                           "the writer has already committed");
    w.spent = true;
    Status s = w.commit();
    w.discardTemporaries();
    w.base.reset();
    w.writers.release();
    w.successor.release();
    return s;
}

// --- commit ----------------------------------------------------------------------

Status ArchiveWriter::Impl::commit() {
    const uint64_t count = items.size();
    const uint64_t indexBytes = kIndexHeaderSize + count * kEntrySize;
    if (count > 0x7FFFFFFF || indexBytes > 0xFFFFFFFFu)
        return makeErrorU8(ErrorKind::TooLarge, indexPath, {}, "too many items for one index");
    const bool compact =
        layout == Layout::Compact || (layout == Layout::Fresh && spoolHasDeadBytes);

    // Where each item's bytes will lie, and how large the data becomes.
    std::vector<std::pair<const std::string *, Item *>> physical;
    for (auto &[name, item] : items)
        physical.push_back({&name, &item});
    std::stable_sort(physical.begin(), physical.end(), [](const auto &a, const auto &b) {
        return a.second->order < b.second->order;
    });
    std::map<const Item *, uint64_t> offsetOf;
    uint64_t dataEnd = single ? indexBytes : 0;
    if (compact) {
        for (auto &[name, item] : physical) {
            offsetOf[item] = dataEnd;
            dataEnd += item->packedSize;
        }
    } else {
        dataEnd = layout == Layout::Keep && !spool.isOpen() ? base->dataSize() : spoolSize;
        for (auto &[name, item] : physical)
            offsetOf[item] = item->at;
    }
    if (dataEnd > kMaxDataSize)
        return makeErrorU8(ErrorKind::TooLarge, single ? indexPath : dataPath, {},
                           tooLargeDetail(dataEnd));

    // The index image, sorted by the library's comparison (the map's order).
    Bytes index;
    if (!tryResize(index, indexBytes)) return outOfMemory(indexPath);
    IndexHeader header{};
    header.headerSize = static_cast<int32_t>(kIndexHeaderSize);
    header.entryCount = static_cast<int32_t>(count);
    std::memcpy(index.data(), &header, sizeof header);
    std::size_t slot = 0;
    for (const auto &[name, item] : items) {
        DatEntry e{};
        std::memcpy(e.name, name.data(), name.size());
        e.codec = item.codec;
        e.offset = static_cast<int32_t>(offsetOf[&item]);
        e.unpackedSize = item.unpackedSize;
        e.packedSize = item.packedSize;
        std::memcpy(index.data() + kIndexHeaderSize + kEntrySize * slot++, &e, sizeof e);
    }

    // The new files, under temporary names.
    std::string indexTemp, dataTemp;
    Result<OutFile> indexFile = createTemporary(indexPath, &indexTemp);
    if (!indexFile) return std::move(indexFile).error();
    if (int error = writeBytes(*indexFile, index.data(), index.size()))
        return ioErrorU8(indexPath, error, "cannot write");
    OutFile dataFile;
    OutFile *dataOut = single ? &*indexFile : nullptr;
    std::string dataOutTarget = single ? indexPath : std::string();
    bool newData = single;
    if (!single && compact) {
        Result<OutFile> f = createTemporary(dataPath, &dataTemp);
        if (!f) return std::move(f).error();
        dataFile = std::move(*f);
        dataOut = &dataFile;
        dataOutTarget = dataPath;
        newData = true;
    } else if (!single && layout == Layout::Fresh) {
        if (Status st = openSpool(); !st) return st; // an archive without items
        newData = true;
    }
    if (compact) {
        SharedFile spoolIn;
        if (spool.isOpen()) {
            if (Status st = readBackSpool(&spoolIn); !st) return st;
        }
        for (const auto &[name, item] : physical) {
            const SharedFile &from = item->inBase ? ArchiveAccess::dataFile(*base) : spoolIn;
            const std::string &fromPath =
                item->inBase ? ArchiveAccess::dataUtf8(*base) : spoolTarget;
            if (Status st =
                    copyRange(from, fromPath, item->at, item->packedSize, *dataOut, dataOutTarget);
                !st)
                return withContextU8(std::move(st).error(), {}, *name);
        }
    }
    // Each with the file it becomes, which is what a message names, and its temporary name.
    struct Pending {
        OutFile *file;
        const std::string *target;
        std::string *temp;
    };
    std::vector<Pending> pending = {{&*indexFile, &indexPath, &indexTemp}};
    if (dataOut != nullptr && dataOut != &*indexFile)
        pending.push_back({dataOut, &dataOutTarget, &dataTemp});
    else if (!single && newData)
        pending.push_back({&spool, &spoolTarget, &spoolPath});
    // Appended items reach the disk before the index that covers them; the data file stays
    // open, as it holds the lock (and can still be cut back if the index's rename fails).
    if (layout == Layout::Keep && spool.isOpen()) {
        if (Status st = appendSpoolToData(); !st) return st;
        if (int error = syncFile(dataAppend)) return ioErrorU8(dataPath, error, "cannot flush");
    }
    for (auto &[file, path, temp] : pending)
        if (int error = syncFile(*file)) return ioErrorU8(*path, error, "cannot flush");
    // Named only once all is on the disk, so that a writer killed before leaves no file at all.
    for (auto &[file, path, temp] : pending) {
        if (Status st = nameTemporary(*file, *path, temp); !st) return st;
        if (int error = file->close()) return ioErrorU8(*path, error, "cannot close");
    }
    if (!single && !compact && layout == Layout::Fresh) dataTemp = spoolPath;

    // The library's unshared lock on the old files, then the renames: data first.
    SharedFile *held = base ? &ArchiveAccess::dataFile(*base) : nullptr;
    if (held != nullptr && !appending) {
        if (int error = deadline.retry([&] { return held->lockExclusive(); }))
            return lockRefused(ArchiveAccess::dataUtf8(*base), error, "cannot replace it", 1);
    }
    std::vector<std::string> toLock;
    // The base holds its data file, which in a one-file archive is the index.
    if (held == nullptr || !single) toLock.push_back(indexPath);
    if (held == nullptr && !single) toLock.push_back(dataPath);
    std::vector<std::unique_ptr<ExclusiveLock>> locks;
    for (const std::string &target : toLock) {
        auto lock = std::make_unique<ExclusiveLock>();
        const int error = deadline.retry([&] { return lock->acquire(target); });
        if (error != 0 && !platErrorIsNotFound(error))
            return lockRefused(target, error, "cannot replace it", 0);
        locks.push_back(std::move(lock));
    }
    for (auto &lock : locks)
        lock->beforeRename();
    if (held != nullptr) held->beforeRename();
    if (newData && !single) {
        if (int error = renameFile(dataTemp, dataPath))
            return ioErrorU8(dataPath, error,
                             "cannot rename " + showPath(dataTemp) + " into place");
        std::erase(temporaries, dataTemp);
    }
    // A writer that opens the new index the moment it is in place must wait for this one to
    // finish, as for the old one.
    if (!indexTemp.empty()) (void)successor.tryAcquire(indexTemp);
    if (int error = renameFile(indexTemp, indexPath))
        return ioErrorU8(indexPath, error, "cannot rename " + showPath(indexTemp) + " into place");
    indexReplaced = true;
    std::erase(temporaries, indexTemp);
    if (int error = dead ? EIO : platSyncParentDirectory(indexPath))
        return ioErrorU8(indexPath, error, "cannot flush its folder");
    return {};
}

} // namespace datlib
