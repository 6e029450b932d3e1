/*
 * archive_file.h - files as the C++ archive road holds, reads and writes them
 * ----------------------------------------------------------------------------
 * The C exports open a file unshared for one call (file.h). An Archive holds
 * its data file for its whole life instead, shared with other readers, and
 * reads it with positioned reads from any number of threads; the writer makes
 * new files beside the old ones and renames them into place. Every call
 * returns 0 or the system's error number (errno, or GetLastError() on
 * Windows), so that the cause reaches the caller.
 */
#ifndef DATLIB_PLATFORM_ARCHIVE_FILE_H
#define DATLIB_PLATFORM_ARCHIVE_FILE_H

#ifndef DATLIB_INTERNAL
#error "internal header: not for library users"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace datlib {

/* A regular file open for reading, with a shared lock: other readers may hold it, the
 * library's unshared open and the writer's exclusive lock are refused. */
class SharedFile {
  public:
    SharedFile() = default;
    SharedFile(SharedFile &&other) noexcept
        : handle_(other.handle_), path_(std::move(other.path_)) {
        other.handle_ = kNone;
    }
    SharedFile &operator=(SharedFile &&other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            path_ = std::move(other.path_);
            other.handle_ = kNone;
        }
        return *this;
    }
    SharedFile(const SharedFile &) = delete;
    SharedFile &operator=(const SharedFile &) = delete;
    ~SharedFile() { close(); }

    /*
     * Opens an existing regular file, never waiting for a FIFO's writer. What is
     * not a regular file is refused with EISDIR for a folder, ESPIPE for a FIFO
     * or socket and ENODEV for a device (on Windows ERROR_DIRECTORY,
     * ERROR_BAD_PIPE, ERROR_BAD_DEVICE), which platErrorText() words as such.
     */
    int open(const std::string &path);
    bool isOpen() const { return handle_ != kNone; }
    /* The file's size in bytes. */
    int size(uint64_t *bytes) const;
    /* Reads up to 'size' bytes at 'offset', short only at the end of the file; *got says how many.
     */
    int readAt(uint64_t offset, void *buffer, std::size_t size, std::size_t *got) const;
    /* Turns the shared lock into the library's unshared one, without waiting. */
    int lockExclusive();
    /* Whether lockExclusive() would succeed now: 0, or why not. The shared lock is kept. */
    int probeExclusive();
    /* Windows cannot rename over a file that a handle holds: there the handle goes here. */
    void beforeRename();
    void close();

  private:
    friend class OutFile;
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
    std::string path_; // opened anew to lock it (Windows) or to write to it
};

/* A file for writing: a new one, created only when no file of that name exists, or an existing
 * one written behind its end. */
class OutFile {
  public:
    OutFile() = default;
    OutFile(OutFile &&other) noexcept : handle_(other.handle_), unnamed_(other.unnamed_) {
        other.handle_ = kNone;
        other.unnamed_ = false;
    }
    OutFile &operator=(OutFile &&other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            unnamed_ = other.unnamed_;
            other.handle_ = kNone;
            other.unnamed_ = false;
        }
        return *this;
    }
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    ~OutFile() { close(); }

    int create(const std::string &path);
    /*
     * Creates a file without a name in the folder that holds 'beside', which the system removes
     * when it is closed unless name() gave it one: a process killed meanwhile leaves nothing.
     * Fails where the system or its file system has no such files (always on Windows).
     */
    int createUnnamed(const std::string &beside);
    bool unnamed() const { return unnamed_; }
    /* Gives a file made by createUnnamed() the name 'path'; EEXIST when that name is taken. */
    int name(const std::string &path);
    /* A path that opens a file made by createUnnamed() again, while this one is open. */
    std::string reopenPath() const;
    /*
     * Opens the file that 'held' reads to write behind its end, with the library's unshared
     * lock taken without waiting; *end receives the file's size. The lock lasts until both
     * are closed. 'held' is not read from after this (Windows closes it: no other handle may
     * share the file); on failure it is as it was.
     */
    int openToAppend(SharedFile &held, uint64_t *end);
    bool isOpen() const { return handle_ != kNone; }
    /* Writes all of 'size' bytes. */
    int write(const void *data, std::size_t size);
    /* Flushes the file's contents to the disk. */
    int sync();
    /* Cuts the file back to 'size' bytes; what follows is written there. */
    int truncate(uint64_t size);
    /* Closes; the first error of the close itself is returned. */
    int close();

  private:
    static constexpr intptr_t kNone = -1;
    intptr_t handle_ = kNone;
    bool unnamed_ = false;
};

/*
 * Holds an existing file with the library's unshared lock for as long as it
 * lives, so that neither the library nor an Archive reads it meanwhile. ENOENT
 * (or ERROR_FILE_NOT_FOUND) when there is no such file.
 */
class ExclusiveLock {
  public:
    ExclusiveLock() = default;
    ExclusiveLock(const ExclusiveLock &) = delete;
    ExclusiveLock &operator=(const ExclusiveLock &) = delete;
    ~ExclusiveLock() { release(); }
    int acquire(const std::string &path);
    /* Windows cannot rename over a file that a handle holds: there the lock goes here. */
    void beforeRename();
    void release();

  private:
    intptr_t handle_ = -1;
};

/*
 * Keeps other writers of one archive out, from before a writer reads the archive until its
 * commit is done. It is apart from the readers' locks, so that a writer waiting for it holds
 * nothing that the writer at work needs. POSIX: a lock on one byte far past the end of the
 * index, checked against the path once taken (a commit renames a new index over the one
 * locked); Windows: a named mutex for the index's full path.
 */
class WriterLock {
  public:
    WriterLock() = default;
    WriterLock(WriterLock &&other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
    WriterLock &operator=(WriterLock &&other) noexcept {
        if (this != &other) {
            release();
            handle_ = other.handle_;
            other.handle_ = -1;
        }
        return *this;
    }
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;
    ~WriterLock() { release(); }
    /*
     * Takes the lock without waiting: 0 when held, or when there is no file at 'indexPath' (or
     * none that opens for writing) to keep writers of; an error for which platErrorIsBusy()
     * holds while another writer has it.
     */
    int tryAcquire(const std::string &indexPath);
    void release();

  private:
    intptr_t handle_ = -1;
};

/* Replaces 'to' by 'from' in one step. */
int platRenameReplace(const std::string &from, const std::string &to);
/* Removes a file. */
int platRemoveFile(const std::string &path);
/* Flushes the directory that holds 'path', so that renames in it survive a crash. */
int platSyncParentDirectory(const std::string &path);
/* 0 with *exists set, or an error other than "not found". */
int platFileExists(const std::string &path, bool *exists);
/* True for the errors that mean "another handle holds the file". */
bool platErrorIsBusy(int error);
/* True for the errors that mean "no such file". */
bool platErrorIsNotFound(int error);
/* The system's text for an error number. */
std::string platErrorText(int error);
/* A number that differs between processes, for temporary names. */
unsigned long platProcessId();
/* The names of the entries of a folder ("" is the current one), "." and ".." left out. */
int platListFolder(const std::string &folder, std::vector<std::string> *names);
/*
 * Whether the file at 'path', a temporary named with process 'pid', belongs to no live writer:
 * no process of that number runs, or the one that does started after the file was last
 * written, so it is another process that was given a dead writer's number (a writer starts
 * before it writes). A process that cannot be asked about counts as live: *stale stays false.
 */
int platTemporaryIsStale(const std::string &path, unsigned long pid, bool *stale);

} // namespace datlib

#endif
