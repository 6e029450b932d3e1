// archive_reader.cpp - Archive: an index in memory and its data file held open
// ----------------------------------------------------------------------------
// The index is read once, whole, and checked as the C exports check it; the
// data file stays open with a shared lock and every item is one positioned
// read, so reads need no lock of their own and may run on many threads. The
// lookup is datFindEntry() over the table as the file stores it, so the C++
// road finds exactly the entry that datLoadItem() finds. A one-file archive
// handed over as bytes (a pipe, a Python file object) goes through the same
// checks and keeps its bytes in place of the open file.

#include "api/archive_access.h"
#include "api/codec_ops.h"
#include "api/errors.h"
#include "codecs/bitmap.h"
#include "datlib/archive.hpp"
#include "format/archive.h"
#include "memmgr/memory.h"
#include "platform/archive_file.h"
#include "platform/thread_scratch.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

namespace datlib {
namespace {

/* An index's header and table, read and checked. */
struct IndexTable {
    uint64_t size = 0;
    uint64_t tableEnd = 0;
    int32_t headerSize = 0;
    std::vector<DatEntry> table;
};

} // namespace

struct Archive::Impl {
    std::string indexPath; // UTF-8, as the platform layer takes paths
    std::string dataPath;
    std::filesystem::path indexFsPath; // the same, as the API hands them out
    std::filesystem::path dataFsPath;
    bool singleFile = false;
    SharedFile data;
    std::optional<Bytes> memory; // the whole archive, when it came as bytes: read in place of data
    uint64_t dataSize = 0;
    int32_t headerSize = 0;
    std::vector<DatEntry> table; // as the file stores it, for datFindEntry()
    std::vector<Entry> entries;
    bool held = false; // listed among the program's open Archives

    Impl() = default;
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
    ~Impl();
    void hold();

    Status readStoredInto(const Entry &entry, std::span<uint8_t> out) const;
    Result<ByteView> readStoredScratch(const Entry &entry, Bytes &own) const;
    Status checkRange(const Entry &entry) const;
    Status takeTable(IndexTable index);
};

namespace {

// The program's open Archives, so that a writer refused its lock can say that the holder is
// this very program rather than another one.
std::mutex heldMutex;
std::vector<const std::string *> heldArchives; // their data files' paths

} // namespace

void Archive::Impl::hold() {
    std::lock_guard lock(heldMutex);
    heldArchives.push_back(&dataPath);
    held = true;
}

Archive::Impl::~Impl() {
    if (!held) return;
    std::lock_guard lock(heldMutex);
    std::erase(heldArchives, &dataPath);
}

std::size_t archivesHolding(const std::string &path) {
    std::lock_guard lock(heldMutex);
    return static_cast<std::size_t>(
        std::count_if(heldArchives.begin(), heldArchives.end(),
                      [&](const std::string *held) { return samePath(*held, path); }));
}

Error lockRefused(const std::string &path, int error, const std::string &what, std::size_t own) {
    if (platErrorIsBusy(error) && archivesHolding(path) > own) {
        Error e = makeErrorU8(ErrorKind::Io, path, {},
                              what + ": held open by this program (an Archive not yet closed)");
        e.systemError = error;
        return e;
    }
    return ioErrorU8(path, error, what);
}

namespace {

Error indexError(const std::string &path, IndexCheck check, std::string detail) {
    Error e = makeErrorU8(ErrorKind::NotAnIndex, path, {}, "not an index: " + std::move(detail));
    e.check = check;
    return e;
}

/* An index file opened and read, and the open file. */
struct IndexFile : IndexTable {
    SharedFile file;
};

/*
 * The checks that every index passes, over 'size' bytes that readAt(offset, buffer, n, &got)
 * gives (0 or the system's error; short only at the end), whether a file or bytes in memory.
 * 'sizeIs' opens the words that give the size: "the file is " or "standard input holds ".
 */
template <typename ReadAt>
Status readIndexTable(const std::string &path, const std::string &sizeIs, uint64_t size,
                      ReadAt readAt, IndexTable &index) {
    index.size = size;
    IndexHeader header;
    std::size_t got = 0;
    if (int error = readAt(0, &header, sizeof header, &got))
        return ioErrorU8(path, error, "cannot read the index");
    if (got < sizeof header)
        return indexError(path, IndexCheck::HeaderShort,
                          sizeIs + std::to_string(index.size) +
                              " bytes, shorter than the 32-byte header");
    uint32_t bytes = 0;
    switch (datCheckEntryCount(header.entryCount, &bytes)) {
    case IndexCheck::CountNegative:
        return indexError(path, IndexCheck::CountNegative,
                          "the entry count " + std::to_string(header.entryCount) + " is negative");
    case IndexCheck::CountTooLarge:
        return indexError(path, IndexCheck::CountTooLarge,
                          "the entry count " + std::to_string(header.entryCount) +
                              " is too large for a table");
    default:
        break;
    }
    index.headerSize = header.headerSize;
    index.tableEnd = kIndexHeaderSize + uint64_t{bytes};
    if (index.size < index.tableEnd)
        return indexError(path, IndexCheck::TableShort,
                          sizeIs + std::to_string(index.size) + " bytes, shorter than " +
                              std::to_string(index.tableEnd) + " for the header and " +
                              std::to_string(header.entryCount) + " entries");
    try {
        index.table.resize(static_cast<std::size_t>(header.entryCount));
    } catch (const std::bad_alloc &) {
        return outOfMemory(path);
    }
    if (int error = readAt(kIndexHeaderSize, index.table.data(), bytes, &got))
        return ioErrorU8(path, error, "cannot read the index");
    if (got < bytes)
        return indexError(path, IndexCheck::TableShort, "the file ended while the table was read");
    return {};
}

Result<IndexFile> readIndexFile(const std::string &path) {
    IndexFile index;
    if (int error = index.file.open(path)) return ioErrorU8(path, error, "cannot open the index");
    uint64_t size = 0;
    if (int error = index.file.size(&size)) return ioErrorU8(path, error, "cannot read the index");
    const auto readAt = [&](uint64_t offset, void *buffer, std::size_t n, std::size_t *got) {
        return index.file.readAt(offset, buffer, n, got);
    };
    if (Status s = readIndexTable(path, "the file is ", size, readAt, index); !s)
        return std::move(s).error();
    return index;
}

/* What lies at 'offset' in 'bytes', up to 'n' of them, as a file would give it. */
std::size_t copyOut(const Bytes &bytes, uint64_t offset, void *buffer, std::size_t n) {
    if (offset >= bytes.size()) return 0;
    const std::size_t got = std::min<uint64_t>(n, bytes.size() - offset);
    if (got != 0) std::memcpy(buffer, bytes.data() + offset, got);
    return got;
}

bool sameLetter(char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameLetter);
}

/* "GAME.IDX" -> "GAME.DAT", "game.idx" -> "game.dat": each letter keeps its case. */
std::string besideName(const std::string &indexPath) {
    const std::size_t dot = indexPath.size() - 3;
    std::string out = indexPath.substr(0, dot);
    static constexpr char kLower[] = "dat";
    for (int i = 0; i < 3; ++i) {
        const char c = indexPath[dot + i];
        out += c >= 'A' && c <= 'Z' ? static_cast<char>(kLower[i] - 'a' + 'A') : kLower[i];
    }
    return out;
}

bool hasIdxExtension(const std::string &path) {
    if (path.size() < 4) return false;
    const std::string_view tail(path.data() + path.size() - 4, 4);
    return equalIgnoringCase(tail, ".idx") && path.find_last_of("/\\") != path.size() - 5;
}

/* The data file beside an index named *.idx, in any letter case; empty when there is none. */
std::string dataFileBeside(const std::string &indexPath, std::string *tried) {
    if (!hasIdxExtension(indexPath)) return {};
    const std::string candidate = besideName(indexPath);
    *tried = candidate;
    bool exists = false;
    if (platFileExists(candidate, &exists) == 0 && exists) return candidate;
    // Another mix of letter cases, on a file system that tells them apart.
    namespace fs = std::filesystem;
    const fs::path wanted(candidate);
    const std::string wantedName = wanted.filename().string();
    fs::path dir = wanted.parent_path();
    std::error_code ec;
    std::vector<std::string> found;
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (equalIgnoringCase(name, wantedName)) found.push_back(name);
    }
    if (found.empty()) return {};
    std::sort(found.begin(), found.end());
    return (dir / found.front()).string();
}

Result<std::string> resolveDataFile(const std::string &indexPath, const IndexFile &index) {
    // Bytes behind the table make a one-file archive: a .dat beside it (left by an older
    // archive of that name, say) is not its data, and pairing them would put every item past
    // the end of a file it was never written to.
    if (index.size > index.tableEnd) return indexPath;
    std::string tried;
    std::string beside = dataFileBeside(indexPath, &tried);
    if (!beside.empty()) return beside;
    std::string detail = "no data file found: ";
    if (!tried.empty()) detail += "no " + showPath(tried) + ", and ";
    detail += "the index file holds nothing behind its table (give the data file's path)";
    return makeErrorU8(ErrorKind::NotFound, indexPath, {}, std::move(detail));
}

Entry entryOf(const DatEntry &raw, std::size_t position) {
    Entry e;
    e.name.assign(raw.name, strnlen(raw.name, sizeof raw.name));
    e.codec = raw.codec;
    e.offset = raw.offset;
    e.unpackedSize = raw.unpackedSize;
    e.packedSize = raw.packedSize;
    e.position = position;
    return e;
}

} // namespace

Status Archive::Impl::takeTable(IndexTable index) {
    headerSize = index.headerSize;
    table = std::move(index.table);
    try {
        entries.reserve(table.size());
        for (std::size_t i = 0; i < table.size(); ++i)
            entries.push_back(entryOf(table[i], i));
    } catch (const std::bad_alloc &) {
        return outOfMemory(indexPath);
    }
    return {};
}

bool samePath(const std::string &a, const std::string &b) {
    namespace fs = std::filesystem;
    if (a == b) return true;
    std::error_code ec;
    if (fs::equivalent(a, b, ec) && !ec) return true;
    const fs::path pa = fs::absolute(a, ec).lexically_normal();
    if (ec) return false;
    const fs::path pb = fs::absolute(b, ec).lexically_normal();
    return !ec && pa == pb;
}

bool ArchiveAccess::inMemory(const Archive &archive) {
    return archive.impl_->memory.has_value();
}

SharedFile &ArchiveAccess::dataFile(Archive &archive) {
    return archive.impl_->data;
}

const std::string &ArchiveAccess::indexUtf8(const Archive &archive) {
    return archive.impl_->indexPath;
}

const std::string &ArchiveAccess::dataUtf8(const Archive &archive) {
    return archive.impl_->dataPath;
}

Result<std::filesystem::path> findDataFile(const std::filesystem::path &indexFile) {
    const std::string indexPath = pathToUtf8(indexFile);
    Result<IndexFile> index = readIndexFile(indexPath);
    if (!index) return std::move(index).error();
    return resolveDataFile(indexPath, *index).transform(pathFromUtf8);
}

std::filesystem::path dataFileFor(const std::filesystem::path &indexFile) {
    const std::string indexPath = pathToUtf8(indexFile);
    return hasIdxExtension(indexPath) ? pathFromUtf8(besideName(indexPath))
                                      : std::filesystem::path();
}

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::Archive(Archive &&) noexcept = default;
Archive &Archive::operator=(Archive &&) noexcept = default;
Archive::~Archive() = default;

Result<Archive> Archive::open(const std::filesystem::path &indexFile,
                              const std::filesystem::path &dataFile) {
    const std::string indexPath = pathToUtf8(indexFile);
    const std::string dataPath = pathToUtf8(dataFile);
    Result<IndexFile> index = readIndexFile(indexPath);
    if (!index) return std::move(index).error();
    auto impl = std::make_unique<Impl>();
    impl->indexPath = indexPath;
    if (dataPath.empty()) {
        Result<std::string> found = resolveDataFile(indexPath, *index);
        if (!found) return std::move(found).error();
        impl->dataPath = std::move(*found);
    } else {
        impl->dataPath = dataPath;
    }
    impl->singleFile = samePath(impl->dataPath, indexPath);
    if (impl->singleFile) {
        impl->data = std::move(index->file);
        impl->dataSize = index->size;
    } else {
        index->file.close();
        if (int error = impl->data.open(impl->dataPath))
            return ioErrorU8(impl->dataPath, error, "cannot open the data file");
        if (int error = impl->data.size(&impl->dataSize))
            return ioErrorU8(impl->dataPath, error, "cannot read the data file");
    }
    if (Status s = impl->takeTable(std::move(*index)); !s) return std::move(s).error();
    impl->indexFsPath = indexFile;
    impl->dataFsPath = dataFile.empty() ? pathFromUtf8(impl->dataPath) : dataFile;
    impl->hold();
    return Archive(std::move(impl));
}

Result<Archive> Archive::openBytes(Bytes bytes, std::filesystem::path label) {
    const std::string name = pathToUtf8(label);
    auto impl = std::make_unique<Impl>();
    IndexTable index;
    const auto readAt = [&](uint64_t offset, void *buffer, std::size_t n, std::size_t *got) {
        *got = copyOut(bytes, offset, buffer, n);
        return 0;
    };
    // No file stands behind the bytes: the label says where they came from.
    if (Status s = readIndexTable(name, name + " holds ", bytes.size(), readAt, index); !s)
        return std::move(s).error();
    // No data file to look for: what follows the table is the data, however little. Nothing
    // at all where items have stored bytes is the index of a two-file archive, come alone.
    if (index.size == index.tableEnd &&
        std::any_of(index.table.begin(), index.table.end(),
                    [](const DatEntry &e) { return e.packedSize != 0; }))
        return makeErrorU8(ErrorKind::NotFound, name, {},
                           "no data: nothing follows the index's table (the index of a "
                           "two-file archive? its data file cannot come with it)");
    impl->indexPath = impl->dataPath = name;
    impl->singleFile = true;
    impl->dataSize = bytes.size();
    impl->memory.emplace(std::move(bytes));
    if (Status s = impl->takeTable(std::move(index)); !s) return std::move(s).error();
    impl->indexFsPath = label;
    impl->dataFsPath = std::move(label);
    // Not held: no file of this program stands behind it for a writer to be refused.
    return Archive(std::move(impl));
}

std::int32_t Archive::headerSize() const {
    return impl_->headerSize;
}

const std::filesystem::path &Archive::indexPath() const {
    return impl_->indexFsPath;
}

const std::filesystem::path &Archive::dataPath() const {
    return impl_->dataFsPath;
}

bool Archive::singleFile() const {
    return impl_->singleFile;
}

uint64_t Archive::dataSize() const {
    return impl_->dataSize;
}

std::span<const Entry> Archive::entries() const {
    return impl_->entries;
}

const Entry *Archive::find(std::string_view name) const {
    if (name.size() > kMaxNameLength || name.find('\0') != std::string_view::npos) return nullptr;
    char wanted[kMaxNameLength + 1] = {};
    std::memcpy(wanted, name.data(), name.size());
    DatIndex view{};
    view.entryCount = static_cast<int32_t>(impl_->table.size());
    view.entries = const_cast<DatEntry *>(impl_->table.data());
    const int32_t i = datLocateEntry(view, wanted);
    if (i < 0) return nullptr;
    return &impl_->entries[static_cast<std::size_t>(i)];
}

Status Archive::Impl::checkRange(const Entry &entry) const {
    if (entry.offset < 0)
        return makeErrorU8(ErrorKind::Truncated, dataPath, entry.name,
                           "offset " + std::to_string(entry.offset) + " lies before the data file");
    const uint64_t end = uint64_t(uint32_t(entry.offset)) + entry.packedSize;
    if (end > dataSize)
        return makeErrorU8(ErrorKind::Truncated, dataPath, entry.name,
                           "stored bytes " + std::to_string(entry.offset) + " to " +
                               std::to_string(end) + " pass the end of the data file (" +
                               std::to_string(dataSize) + " bytes)");
    return {};
}

Status Archive::Impl::readStoredInto(const Entry &entry, std::span<uint8_t> out) const {
    if (Status s = checkRange(entry); !s) return s;
    std::size_t got = 0;
    if (memory)
        got = copyOut(*memory, uint32_t(entry.offset), out.data(), out.size());
    else if (int error = data.readAt(uint32_t(entry.offset), out.data(), out.size(), &got))
        return ioErrorU8(dataPath, error, "cannot read the data file", entry.name);
    if (got < out.size())
        return makeErrorU8(ErrorKind::Truncated, dataPath, entry.name,
                           "the data file ended " + std::to_string(out.size() - got) +
                               " bytes before the item's end");
    return {};
}

/* The stored bytes for a decoder: small items pass through a buffer that each thread keeps,
 * larger ones through 'own'. Checked against the data file before either is made. */
Result<ByteView> Archive::Impl::readStoredScratch(const Entry &entry, Bytes &own) const {
    if (Status s = checkRange(entry); !s) return std::move(s).error();
    constexpr std::size_t kKeptScratch = 1 << 20;
    Bytes &kept = platThreadScratch(ScratchSlot::StoredBytes);
    Bytes &stored = entry.packedSize <= kKeptScratch ? kept : own;
    if (stored.size() < entry.packedSize && !tryResize(stored, entry.packedSize))
        return outOfMemory(dataPath, entry.name);
    const std::span<uint8_t> view(stored.data(), entry.packedSize);
    if (Status s = readStoredInto(entry, view); !s) return std::move(s).error();
    return ByteView(view);
}

Result<Bytes> Archive::readStored(const Entry &entry) const {
    if (Status s = impl_->checkRange(entry); !s) return std::move(s).error();
    Bytes out;
    if (!tryResize(out, entry.packedSize)) return outOfMemory(impl_->dataPath, entry.name);
    if (Status s = impl_->readStoredInto(entry, out); !s) return std::move(s).error();
    return out;
}

Status Archive::readInto(const Entry &entry, std::span<uint8_t> out) const {
    if (out.size() != readSize(entry))
        return makeErrorU8(ErrorKind::InvalidArgument, impl_->dataPath, entry.name,
                           "the buffer holds " + std::to_string(out.size()) + " bytes, the item " +
                               std::to_string(readSize(entry)));
    const CodecOps *codec = codecOpsFor(entry.codec);
    if (codec == nullptr || codec->decode == nullptr) return impl_->readStoredInto(entry, out);
    if (Status s = codec->check(entry.packedSize, entry.unpackedSize); !s)
        return withContextU8(std::move(s).error(), impl_->dataPath, entry.name);
    Bytes own;
    Result<ByteView> stored = impl_->readStoredScratch(entry, own);
    if (!stored) return std::move(stored).error();
    if (Status s = codec->decode(*stored, out); !s)
        return withContextU8(std::move(s).error(), impl_->dataPath, entry.name);
    return {};
}

Result<Bytes> Archive::read(const Entry &entry) const {
    const CodecOps *codec = codecOpsFor(entry.codec);
    if (codec == nullptr || codec->decode == nullptr) return readStored(entry);
    // Refused before any block is made, so that a wild size costs nothing; the decoder's own
    // block grows only with what the stored bytes give.
    if (Status s = codec->check(entry.packedSize, entry.unpackedSize); !s)
        return withContextU8(std::move(s).error(), impl_->dataPath, entry.name);
    Bytes own;
    Result<ByteView> stored = impl_->readStoredScratch(entry, own);
    if (!stored) return std::move(stored).error();
    Result<Bytes> out = codec->decodeNew(*stored, entry.unpackedSize);
    if (!out) return withContextU8(std::move(out).error(), impl_->dataPath, entry.name);
    return out;
}

Result<Bytes> Archive::dib(const Entry &entry) const {
    Result<Bytes> item = read(entry);
    if (!item) return item;
    auto refuse = [&](const std::string &why) {
        return makeErrorU8(ErrorKind::NotABitmap, impl_->dataPath, entry.name, why);
    };
    const std::optional<BmpInfo> bmp = bmpInfo(*item);
    if (!bmp) return refuse("not a BMP image (it does not begin with \"BM\")");
    if (item->size() > 0xFFFFFFFFu) return refuse("too large for the bitmap loader");
    // The loader takes a memory-manager block and asks it for its size. One copy of the item
    // is held at a time, and the image goes once the DIB is made: at most two blocks of about
    // the item's size are ever held together.
    const std::size_t itemSize = item->size();
    MemBlock<> image = memAllocBlock(static_cast<uint32_t>(itemSize));
    if (!image) return outOfMemory(impl_->dataPath, entry.name);
    std::memcpy(image.get(), item->data(), itemSize);
    Bytes().swap(*item);
    const std::span<const uint8_t> imageBytes(reinterpret_cast<const uint8_t *>(image.get()),
                                              itemSize);
    const uint32_t dibSize = bmpDibSizeOf(imageBytes, DibPath::Any);
    if (dibSize == 0) {
        if (!bmp->loaderTakes())
            return refuse("BMP header of " + std::to_string(bmp->headerSize) +
                          " bytes (the bitmap loader takes 40 and 12)");
        return refuse("its headers ask for more than the item's " + std::to_string(itemSize) +
                      " bytes");
    }
    MemBlock<uint8_t> dib = memAllocBlock<uint8_t>(dibSize);
    if (dib) bmpWriteDib(imageBytes, DibPath::Any, {dib.get(), dibSize});
    image.reset();
    if (!dib) return outOfMemory(impl_->dataPath, entry.name);
    Bytes out;
    if (!tryResize(out, dibSize)) return outOfMemory(impl_->dataPath, entry.name);
    std::memcpy(out.data(), dib.get(), out.size());
    return out;
}

} // namespace datlib
