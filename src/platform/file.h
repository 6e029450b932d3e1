/*
 * file.h - files as the library opens and reads them
 * ----------------------------------------------------------------------------
 * A thin layer over the platform's file services. The POSIX backend
 * (file_posix.cpp) and the Win32 backend (file_win32.cpp) translate; the
 * policy (access mode, disposition, which checks come first) stays with the
 * callers in src/format and src/abi.
 */
#ifndef DATLIB_PLATFORM_FILE_H
#define DATLIB_PLATFORM_FILE_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstdint>

namespace datlib {

/* A file handle as the Windows file services give it; never dereferenced. */
typedef void *DatFileHandle;

/* All bits set, distinct from every handle an open can return. */
inline DatFileHandle const kInvalidFileHandle = reinterpret_cast<DatFileHandle>(~uintptr_t{0});

inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kOpenExisting = 3;
/* FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL */
inline constexpr uint32_t kOpenFlags = 0x88000080u;

/*
 * Where an open refuses what is not a regular file. On POSIX a directory, a
 * FIFO and a device open for reading too, where the Windows open gives no
 * directory. AtOpen refuses them there, with an fstat on every open.
 * AfterShortRead leaves it to the reader, who asks platFileAcceptable() only
 * when a read delivered less than it asked for: a directory fails to read
 * (EISDIR), a FIFO or a terminal takes no positioned read (ESPIPE), /dev/null
 * gives nothing, so each of them still meets the test, while a regular file
 * that delivers every byte costs no extra system call. A device that delivers
 * every byte like a file (/dev/zero) is then read, as a device path opens on
 * Windows too.
 */
enum class FileCheck { AtOpen, AfterShortRead };

/*
 * platFileOpen() opens 'path' with the Windows-style 'access' and
 * 'disposition' and the hints in 'flags', unshared: while the handle is open,
 * a second open of the same file fails. Only GENERIC_READ of an existing file
 * is supported on POSIX; anything else fails, and so does anything that is
 * not a regular file (a directory, a FIFO, a device) unless 'check' defers
 * that test. Returns kInvalidFileHandle on failure.
 */
DatFileHandle platFileOpen(const char *path, uint32_t access, uint32_t disposition, uint32_t flags,
                           FileCheck check = FileCheck::AtOpen);

/* Whether an open with FileCheck::AtOpen would have given this handle too. */
bool platFileAcceptable(DatFileHandle file);

/* Moves to 'distance' bytes from the start. False when that position cannot be set. */
bool platFileSeek(DatFileHandle file, int32_t distance);

/*
 * platFileRead() reads up to 'size' bytes into 'buffer', retrying short reads
 * until 'size' bytes or the end of the file. Returns the bytes read, or -1
 * when the read failed.
 */
int64_t platFileRead(DatFileHandle file, void *buffer, uint32_t size);

/*
 * platFileReadAt() reads up to 'size' bytes from 'offset' bytes after the
 * start into 'buffer', like platFileSeek() then platFileRead() but in one
 * positioned read where the platform has it. Returns the bytes read (0 at or
 * past the end), or -1 when the offset is negative or the read failed.
 */
int64_t platFileReadAt(DatFileHandle file, int32_t offset, void *buffer, uint32_t size);

#if !defined(_WIN32)
/* Whether descriptor 'fd' is a regular file, the test of platFileOpen(). */
bool platIsRegularFile(int fd);
#endif

/* Closes a handle from platFileOpen(). */
void platFileClose(DatFileHandle file);

/* Closes the handle when it goes out of scope. */
class FileCloser {
  public:
    explicit FileCloser(DatFileHandle file) : file_(file) {}
    FileCloser(const FileCloser &) = delete;
    FileCloser &operator=(const FileCloser &) = delete;
    ~FileCloser() {
        if (file_ != kInvalidFileHandle) platFileClose(file_);
    }

  private:
    DatFileHandle file_;
};

} // namespace datlib

#endif
