// archive_file_posix.cpp - the archive road's files on POSIX: flock(2) locks, pread(2)
// ----------------------------------------------------------------------------
// Readers hold LOCK_SH, the library's unshared open and the writer LOCK_EX,
// always without waiting, so a busy file is refused at once (EWOULDBLOCK).

#include "platform/archive_file.h"

#include "datlib/system.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace datlib {
namespace {

int fdOf(intptr_t handle) {
    return static_cast<int>(handle);
}

// Repeats the open when a signal interrupts it, so callers never see EINTR. O_CLOEXEC keeps the
// descriptor out of programs started by exec, and O_NOCTTY keeps a terminal path from becoming the
// controlling terminal. 'mode' counts only together with O_CREAT.
int openRetrying(const char *path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

/* The error that names what a path holds instead of a regular file; 0 for a regular file. */
int notRegularError(mode_t mode) {
    if (S_ISREG(mode)) return 0;
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return ESPIPE;
    return ENODEV;
}

std::string parentFolder(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

/* Opens an existing regular file for reading and locks it; 0 or errno. */
int openLocked(const std::string &path, int lock, intptr_t *handle) {
    // Non-blocking, so that a FIFO is refused below instead of waiting for a
    // writer for ever; reads of a regular file do not heed the flag.
    const int fd = openRetrying(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return errno;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else
        error = notRegularError(st.st_mode);
    if (error == 0 && ::flock(fd, lock | LOCK_NB) != 0) error = errno;
    if (error != 0) {
        ::close(fd);
        return error;
    }
    *handle = fd;
    return 0;
}

} // namespace

int SharedFile::open(const std::string &path) {
    close();
    path_ = path;
    return openLocked(path, LOCK_SH, &handle_);
}

int SharedFile::size(uint64_t *bytes) const {
    struct stat st;
    if (::fstat(fdOf(handle_), &st) != 0) return errno;
    *bytes = static_cast<uint64_t>(st.st_size);
    return 0;
}

// pread() leaves the descriptor's file position alone, so threads can read through one handle.
// With 100 bytes asked for and 60 left in the file, one pass may give 60 and the next 0: *got is
// 60 and the result is 0.
int SharedFile::readAt(uint64_t offset, void *buffer, std::size_t size, std::size_t *got) const {
    auto *out = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fdOf(handle_), out + done, size - done, static_cast<off_t>(offset + done));
        // After an error *got still counts the bytes that earlier passes delivered.
        if (n < 0) {
            if (errno == EINTR) continue;
            *got = done;
            return errno;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    *got = done;
    return 0;
}

// Works on the descriptor already open, so the path is not needed. A lock held through another
// open of the file gives EWOULDBLOCK.
int SharedFile::lockExclusive() {
    return ::flock(fdOf(handle_), LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

int SharedFile::probeExclusive() {
    const int fd = fdOf(handle_);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        (void)::flock(fd, LOCK_SH | LOCK_NB); // a refused conversion may drop the shared lock
        return error;
    }
    return ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? 0 : errno;
}

void SharedFile::beforeRename() {
    // A rename leaves the descriptor and its lock on the old file, until close().
}

void SharedFile::close() {
    if (handle_ == kNone) return;
    ::close(fdOf(handle_));
    handle_ = kNone;
}

int OutFile::create(const std::string &path) {
    close();
    // O_EXCL makes an existing name fail with EEXIST instead of being opened. The process's umask
    // narrows 0666.
    const int fd = openRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return errno;
    handle_ = fd;
    return 0;
}

int OutFile::createUnnamed(const std::string &beside) {
    close();
#if defined(__linux__) && defined(O_TMPFILE)
    // The name is given through /proc, which an unprivileged process can link from.
    if (::access("/proc/self/fd", X_OK) != 0) return EOPNOTSUPP;
    const int fd = openRetrying(parentFolder(beside).c_str(), O_TMPFILE | O_WRONLY, 0666);
    if (fd < 0) return errno;
    handle_ = fd;
    unnamed_ = true;
    return 0;
#else
    (void)beside;
    return EOPNOTSUPP;
#endif
}

std::string OutFile::reopenPath() const {
    return "/proc/self/fd/" + std::to_string(fdOf(handle_));
}

int OutFile::name(const std::string &path) {
    if (!unnamed_) return EINVAL;
    const std::string self = reopenPath();
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    unnamed_ = false;
    return 0;
}

int OutFile::openToAppend(SharedFile &held, uint64_t *end) {
    close();
    // The lock stays on held's descriptor (a second descriptor's flock would meet held's own);
    // the new one only writes.
    // A refused conversion may drop the shared lock too (flock(2)): it is taken back.
    auto fail = [&held](int error) {
        (void)::flock(fdOf(held.handle_), LOCK_SH | LOCK_NB);
        return error;
    };
    if (int error = held.lockExclusive()) return fail(error);
    const int fd = openRetrying(held.path_.c_str(), O_WRONLY);
    if (fd < 0) return fail(errno);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    *end = static_cast<uint64_t>(size);
    handle_ = fd;
    return 0;
}

int OutFile::truncate(uint64_t size) {
    const int fd = fdOf(handle_);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
    return ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0 ? errno : 0;
}

// write() may take only part of the data: if 4 of 10 bytes go out, the next pass starts at the
// fifth with 6 left. After an error, what was already written stays in the file.
int OutFile::write(const void *data, std::size_t size) {
    const auto *in = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fdOf(handle_), in, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        in += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int OutFile::sync() {
    return ::fsync(fdOf(handle_)) == 0 ? 0 : errno;
}

int OutFile::close() {
    if (handle_ == kNone) return 0;
    const int result = ::close(fdOf(handle_)) == 0 ? 0 : errno;
    handle_ = kNone;
    unnamed_ = false;
    return result;
}

int ExclusiveLock::acquire(const std::string &path) {
    // flock() locks belong to one open of the file, so a lock still held here on the same path
    // would refuse the new one.
    release();
    return openLocked(path, LOCK_EX, &handle_);
}

void ExclusiveLock::beforeRename() {
    // A rename keeps the lock on the old file: it stays held until release().
}

void ExclusiveLock::release() {
    if (handle_ < 0) return;
    ::close(fdOf(handle_));
    handle_ = -1;
}

int WriterLock::tryAcquire(const std::string &path) {
    release();
    // Far past any end, so that no read or write of the index meets it; apart from flock(2).
    constexpr off_t kWriterByte = std::numeric_limits<off_t>::max() - 1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A file that will not open for writing is left to the archive's open and the
        // commit's locks to refuse.
        const int fd = openRetrying(path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) return 0;
        struct stat own {
        }, now{};
        if (::fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) {
            ::close(fd);
            return 0;
        }
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = kWriterByte;
        range.l_len = 1;
#ifdef F_OFD_SETLK
        // Held by the open file, not the process: writers on two threads keep each other out.
        const int taken = ::fcntl(fd, F_OFD_SETLK, &range);
#else
        const int taken = ::fcntl(fd, F_SETLK, &range);
#endif
        if (taken != 0) {
            const int error = errno == EACCES ? EWOULDBLOCK : errno;
            ::close(fd);
            return error;
        }
        if (::stat(path.c_str(), &now) != 0) {
            ::close(fd);
            return 0; // gone: there is nothing left to keep writers of
        }
        if (now.st_dev == own.st_dev && now.st_ino == own.st_ino) {
            handle_ = fd;
            return 0;
        }
        ::close(fd); // a commit put a new index in place meanwhile: that one is the lock
    }
    return EWOULDBLOCK;
}

void WriterLock::release() {
    if (handle_ < 0) return;
    ::close(fdOf(handle_));
    handle_ = -1;
}

int platRenameReplace(const std::string &from, const std::string &to) {
    // rename() works only within one file system; across two it fails with EXDEV.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int platRemoveFile(const std::string &path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int platSyncParentDirectory(const std::string &path) {
    const int fd = openRetrying(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int platFileExists(const std::string &path, bool *exists) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        *exists = true;
        return 0;
    }
    *exists = false;
    // ENOTDIR means that a part of the path before the name is no directory, so the file cannot
    // exist. On other errors *exists is false too, so the result must be checked first.
    return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
}

bool platErrorIsBusy(int error) {
    // POSIX lets the two codes differ, though on many systems they are the same number.
    return error == EWOULDBLOCK || error == EAGAIN;
}

bool platErrorIsNotFound(int error) {
    return error == ENOENT || error == ENOTDIR;
}

std::string platErrorText(int error) {
    // The errors that openLocked() gives for what is not a regular file.
    switch (error) {
    case EISDIR:
        return "not a regular file (a folder)";
    case ESPIPE:
        return "not a regular file; archives cannot be read from a pipe";
    case ENODEV:
        return "not a regular file (a device)";
    default:
        return systemErrorText(error);
    }
}

std::string systemErrorText(int error) {
    return std::strerror(error);
}

unsigned long platProcessId() {
    return static_cast<unsigned long>(::getpid());
}

int platListFolder(const std::string &folder, std::vector<std::string> *names) {
    // Closed however the loop ends: a name's allocation may throw.
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir(folder.empty() ? "." : folder.c_str()),
                                                   ::closedir);
    if (dir == nullptr) return errno;
    names->clear();
    errno = 0;
    while (const dirent *entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names->push_back(name);
        errno = 0;
    }
    return errno;
}

int platTemporaryIsStale(const std::string &path, unsigned long pid, bool *stale) {
    *stale = false;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno;
    const auto id = static_cast<pid_t>(pid);
    if (id <= 0 || static_cast<unsigned long>(id) != pid) return 0; // no writer's number
    if (::kill(id, 0) != 0) {
        *stale = errno == ESRCH;
        return 0;
    }
#ifdef __linux__
    // The process's start, in clock ticks since boot (field 22 of its stat line; the name in
    // field 2 may hold spaces and parentheses, so fields are counted after its last ')').
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (f == nullptr) return 0;
    char line[1024];
    const std::size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    line[n] = '\0';
    const char *at = std::strrchr(line, ')');
    if (at == nullptr) return 0;
    unsigned long long ticks = 0;
    if (std::sscanf(at + 1,
                    "%*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s "
                    "%llu",
                    &ticks) != 1)
        return 0;
    const long hz = ::sysconf(_SC_CLK_TCK);
    timespec real{}, boot{};
    if (hz <= 0 || ::clock_gettime(CLOCK_REALTIME, &real) != 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return 0;
    const double started = double(real.tv_sec - boot.tv_sec) +
                           double(real.tv_nsec - boot.tv_nsec) / 1e9 + double(ticks) / double(hz);
    const double written = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
    // Two seconds for the clocks' grain and drift: a writer that started within them is kept.
    *stale = started > written + 2.0;
#endif
    return 0;
}

} // namespace datlib
