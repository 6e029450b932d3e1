// file_posix.cpp - the file layer on POSIX: open(2), flock(2), read(2) and pread(2)
// ----------------------------------------------------------------------------
// The Windows share mode 0 (no sharing) becomes an exclusive, non-blocking
// flock() taken right after the open: a second open of a file that a handle
// holds fails at once instead of waiting. The handle carries the descriptor.
//
// The sequential-scan hint is not passed on: every read the library makes
// asks for its whole range in one call, which the kernel's read-ahead already
// covers, so posix_fadvise() would only add a system call to each open.

#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace datlib {
namespace {

int descriptorOf(DatFileHandle file) {
    return static_cast<int>(reinterpret_cast<intptr_t>(file));
}

} // namespace

/* A directory or a device opens for reading too; Windows gives only files. */
bool platIsRegularFile(int fd) {
    struct stat st;
#if defined(__linux__) && defined(__x86_64__) && defined(SYS_fstat)
    // glibc's fstat() asks for fstatat(fd, "", AT_EMPTY_PATH), and the kernel
    // then copies in and checks the empty name first, on every item load. The
    // descriptor's own call fills the same record on x86-64.
    if (::syscall(SYS_fstat, fd, &st) != 0) return false;
#else
    if (::fstat(fd, &st) != 0) return false;
#endif
    return S_ISREG(st.st_mode);
}

DatFileHandle platFileOpen(const char *path, uint32_t access, uint32_t disposition, uint32_t flags,
                           FileCheck check) {
    if (path == nullptr || access != kGenericRead || disposition != kOpenExisting)
        return kInvalidFileHandle;
    int fd;
    do {
        // Non-blocking, so that a FIFO is refused below instead of waiting for
        // a writer; reads of a regular file do not heed the flag.
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidFileHandle;
    if (check == FileCheck::AtOpen && !platIsRegularFile(fd)) {
        ::close(fd);
        return kInvalidFileHandle;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return kInvalidFileHandle;
    }
    static_cast<void>(flags);
    return reinterpret_cast<DatFileHandle>(static_cast<intptr_t>(fd));
}

bool platFileAcceptable(DatFileHandle file) {
    return platIsRegularFile(descriptorOf(file));
}

bool platFileSeek(DatFileHandle file, int32_t distance) {
    return ::lseek(descriptorOf(file), static_cast<off_t>(distance), SEEK_SET) >= 0;
}

int64_t platFileRead(DatFileHandle file, void *buffer, uint32_t size) {
    auto *out = static_cast<unsigned char *>(buffer);
    int64_t done = 0;
    while (done < size) {
        ssize_t n = ::read(descriptorOf(file), out + done, static_cast<size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t platFileReadAt(DatFileHandle file, int32_t offset, void *buffer, uint32_t size) {
    if (offset < 0) return -1;
    auto *out = static_cast<unsigned char *>(buffer);
    int64_t done = 0;
    while (done < size) {
        const int64_t at = offset + done;
        if (at > std::numeric_limits<off_t>::max()) break; // a 32-bit off_t ends there
        ssize_t n = ::pread(descriptorOf(file), out + done, static_cast<size_t>(size - done),
                            static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

void platFileClose(DatFileHandle file) {
    ::close(descriptorOf(file));
}

} // namespace datlib
