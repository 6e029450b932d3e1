// fuzz_support.h - what every fuzz target shares: a check that aborts with
// its place, a message sink that drops the boxes, a scratch directory, a file
// writer and the lowest free descriptor
#ifndef DATLIB_FUZZ_FUZZ_SUPPORT_H
#define DATLIB_FUZZ_FUZZ_SUPPORT_H

#include "datlib/archive.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// Aborts, so that libFuzzer keeps the input and a replay fails loudly.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace fuzzsup {

/* An item as the data file stores it. */
struct ArchiveItem {
    std::string name;
    uint32_t codec;
    std::vector<uint8_t> stored;
    uint32_t unpackedSize;
};

/* Writes 'items' with ArchiveWriter (equal paths: one file); false, with the reason on stderr. */
inline bool writeArchive(const std::string &indexPath, const std::string &dataPath,
                         const std::vector<ArchiveItem> &items) {
    auto writer = datlib::ArchiveWriter::create(datlib::pathFromUtf8(indexPath),
                                                datlib::pathFromUtf8(dataPath));
    datlib::Status status = writer ? datlib::Status{} : datlib::Status(writer.error());
    for (const ArchiveItem &item : items)
        if (status)
            status = writer->addEncoded(item.name, {item.codec, item.stored, item.unpackedSize});
    if (status) status = writer->commit();
    if (!status) std::fprintf(stderr, "%s\n", status.error().message().c_str());
    return status.ok();
}

/* A message sink for inputs that make boxes: they would only flood stderr. */
inline void ignoreBox(const char *, const char *, uint32_t) {}

/* A scratch directory for the process, removed with its contents at exit. */
inline const std::string &scratchDir() {
    // Never destroyed: the removal at exit runs after static destructors.
    static const std::string *dir = [] {
        char name[] = "/tmp/datlib-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(name) != nullptr);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDir(), ec);
        });
        return new std::string(name);
    }();
    return *dir;
}

/* Writes 'size' bytes to 'path', replacing it. */
inline void writeFile(const std::string &path, const uint8_t *data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(size == 0 || ::write(fd, data, size) == static_cast<ssize_t>(size));
    ::close(fd);
}

/* The lowest free descriptor: it moves when a call leaves a file open. */
inline int freeDescriptor() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    ::close(fd);
    return fd;
}

inline uint32_t le16(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

inline uint32_t le32(const uint8_t *p) {
    return le16(p) | le16(p + 2) << 16;
}

/*
 * True when a packed DIB of 'size' bytes holds what its header implies, so
 * that a host drawing it stays inside the block: the 40-byte header, the
 * colour table (12 mask bytes at 16 and 32 bits, none at 24, else 4 bytes for
 * each of biClrUsed or 2^biBitCount colours) and the bits (biSizeImage bytes
 * for RLE, JPEG and PNG; else |height| rows of |width| pixels in whole 32-bit
 * words). Every sum is taken without wrapping.
 */
inline bool dibHoldsWhatItsHeaderImplies(const uint8_t *dib, uint64_t size) {
    if (size < 40 || le32(dib) != 40) return false;
    const auto magnitude = [](uint32_t v) {
        return v >> 31 ? (~uint64_t{v} + 1) & 0xFFFFFFFFu : v;
    };
    const uint64_t width = magnitude(le32(dib + 4));
    const uint64_t height = magnitude(le32(dib + 8));
    const uint32_t bitCount = le16(dib + 14);
    const uint32_t compression = le32(dib + 16);
    const uint32_t clrUsed = le32(dib + 32);
    uint64_t need = 40;
    if (bitCount == 16 || bitCount == 32)
        need += 12;
    else if (bitCount != 24)
        need += 4 * (clrUsed != 0 ? uint64_t{clrUsed} : uint64_t{1} << (bitCount % 32));
    if (need > size) return false;
    if (compression == 1 || compression == 2 || compression == 4 || compression == 5)
        return need + le32(dib + 20) <= size;
    const uint64_t rowBytes = (width * bitCount + 31) / 32 * 4;
    if (height != 0 && rowBytes > (size - need) / height) return false;
    return true;
}

} // namespace fuzzsup

#endif
