// os_posix.cpp - datx's operating-system layer on POSIX
// ----------------------------------------------------------------------------
// Extraction opens each folder of a path relative to the one before it with
// O_NOFOLLOW, so a symbolic link planted anywhere on the way (even while we
// run) is met as ELOOP rather than followed. Files are written without a name
// and linked in under theirs when done, where the file system can.

#include "os.h"

#include "datlib/system.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace datx::os {
namespace {

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    /* Closes now, reporting the result that a destructor would lose. */
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

bool isSymlinkAt(int dir, const char *name) {
    struct stat st {};
    return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

bool writeAll(int fd, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

WriteOutcome failed(const std::string &what, int err, std::string folder = {}) {
    return {WriteStatus::Failed, what + ": " + errorText(err), std::move(folder)};
}

class PosixOutputDir : public OutputDir {
  public:
    explicit PosixOutputDir(Fd root) : root_(std::move(root)) {}

    WriteOutcome write(const std::vector<std::string> &parts, std::span<const uint8_t> bytes,
                       bool force) override {
        Fd below; // the folder being walked, once below the root
        int dir = root_.get();
        std::string walked;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const char *part = parts[i].c_str();
            walked += (walked.empty() ? "" : "/") + parts[i];
            Fd next(::openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (next.get() < 0 && errno == ENOENT) {
                if (::mkdirat(dir, part, 0777) != 0 && errno != EEXIST)
                    return failed("cannot make the folder", errno, walked);
                next = Fd(::openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
            if (next.get() < 0) {
                const int err = errno;
                if (err == ELOOP || isSymlinkAt(dir, part))
                    return {WriteStatus::Refused, "would pass through the symbolic link " + walked};
                return failed("cannot open the folder", err, walked);
            }
            below = std::move(next);
            dir = below.get();
        }
        const char *leaf = parts.back().c_str();
        if (force) {
            if (auto kept = inTheWay(dir, parts.back(), force)) return *kept;
            return writeNamed(dir, leaf, bytes, force);
        }
        // Linked first and asked what is in the way only when that fails: a look-up of the
        // name beforehand waits on every other worker's link in the same folder.
        const std::optional<WriteOutcome> linked = linkUnnamed(dir, leaf, bytes);
        if (linked && linked->status == WriteStatus::Written) return *linked;
        if (auto kept = inTheWay(dir, parts.back(), force)) return *kept;
        if (linked) return *linked;
        return writeNamed(dir, leaf, bytes, force);
    }

  private:
    // A file without a name, linked in under the item's name once written: nothing
    // half-written ever has a name, and making it leaves the folder's entries (and their
    // lock, which every create and rename in a folder takes in turn) alone until the link.
    // Nothing when the file system or /proc cannot do it: a temporary name serves then.
    static std::optional<WriteOutcome> linkUnnamed(int dir, const char *leaf,
                                                   std::span<const uint8_t> bytes) {
#ifdef O_TMPFILE
        Fd out(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
        if (out.get() < 0) return std::nullopt;
        if (!writeAll(out.get(), bytes)) return failed("write failed", errno);
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", out.get());
        if (::linkat(AT_FDCWD, self, dir, leaf, AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                return WriteOutcome{WriteStatus::Exists, "exists; kept (--force replaces it)"};
            return std::nullopt;
        }
        if (!out.close()) {
            const int err = errno;
            ::unlinkat(dir, leaf, 0);
            return failed("write failed", err);
        }
        return WriteOutcome{};
#else
        (void)dir, (void)leaf, (void)bytes;
        return std::nullopt;
#endif
    }

    // What stands under the name keeps its place: a symbolic link or a folder always, a file
    // unless 'force'. Nothing when the name is free (or a file that 'force' replaces).
    static std::optional<WriteOutcome> inTheWay(int dir, const std::string &leaf, bool force) {
        struct stat st {};
        if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode))
            return WriteOutcome{WriteStatus::Refused, "would replace the symbolic link " + leaf};
        if (S_ISDIR(st.st_mode))
            return WriteOutcome{WriteStatus::Failed, "a folder of that name exists"};
        if (!force) return WriteOutcome{WriteStatus::Exists, "exists; kept (--force replaces it)"};
        return std::nullopt;
    }

    static WriteOutcome writeNamed(int dir, const char *leaf, std::span<const uint8_t> bytes,
                                   bool force) {
        static std::atomic<unsigned> counter{0};
        static const long pid = static_cast<long>(::getpid());
        char tmp[64];
        std::snprintf(tmp, sizeof tmp, ".datx-%ld-%u.tmp", pid, counter.fetch_add(1));
        Fd out(::openat(dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.get() < 0) return failed("cannot create it", errno);
        if (!writeAll(out.get(), bytes)) {
            const int err = errno;
            ::unlinkat(dir, tmp, 0);
            return failed("write failed", err);
        }
        if (!out.close()) {
            const int err = errno;
            ::unlinkat(dir, tmp, 0);
            return failed("write failed", err);
        }
        return placeFile(dir, tmp, leaf, force);
    }

    static WriteOutcome placeFile(int dir, const char *tmp, const char *leaf, bool force) {
        int rc;
        if (force) {
            rc = ::renameat(dir, tmp, dir, leaf);
        } else {
            // Both fail on an existing name, so a file that appeared meanwhile is kept;
            // link() serves file systems that cannot rename without replacing.
            rc = ::renameat2(dir, tmp, dir, leaf, RENAME_NOREPLACE);
            if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
                rc = ::linkat(dir, tmp, dir, leaf, 0);
                if (rc == 0) ::unlinkat(dir, tmp, 0);
            }
        }
        if (rc != 0) {
            const int err = errno;
            ::unlinkat(dir, tmp, 0);
            if (err == EEXIST) return {WriteStatus::Exists, "exists; kept (--force replaces it)"};
            return failed("cannot rename into place", err);
        }
        return {};
    }

    Fd root_;
};

} // namespace

bool stdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool stdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

bool stderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void setBinaryStdout() {}

void setBinaryStdin() {}

std::vector<std::string> utf8Arguments(int argc, char **argv) {
    return {argv, argv + argc};
}

std::string errorText(int errnum) {
    return datlib::systemErrorText(errnum);
}

bool readFolder(const std::string &path, std::vector<FolderEntry> &entries, std::string &error) {
    DIR *dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        error = errorText(errno);
        return false;
    }
    const std::unique_ptr<DIR, int (*)(DIR *)> closer(dir, ::closedir);
    for (;;) {
        errno = 0;
        const dirent *d = ::readdir(dir);
        if (d == nullptr) break;
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        struct stat own {
        }, target{};
        const bool seen = ::fstatat(::dirfd(dir), d->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0;
        const bool link = seen && S_ISLNK(own.st_mode);
        // Only a link needs a second look, at what it points to.
        const bool reached = link && ::fstatat(::dirfd(dir), d->d_name, &target, 0) == 0;
        const bool folder = seen && S_ISDIR(own.st_mode);
        const bool file = link ? reached && S_ISREG(target.st_mode) : seen && S_ISREG(own.st_mode);
        const auto size = static_cast<uint64_t>(link ? target.st_size : own.st_size);
        const char *other = "";
        if (!seen)
            other = "gone while the folder was read";
        else if (!folder && !file && !link)
            other = "not a regular file";
        else if (!folder && !file)
            other = !reached                  ? "a broken symbolic link"
                    : S_ISDIR(target.st_mode) ? "a symbolic link to a folder"
                                              : "a symbolic link to something not a regular file";
        entries.push_back({d->d_name, folder, file, file ? size : 0, other, link && file});
    }
    if (errno != 0) {
        error = errorText(errno);
        return false;
    }
    return true;
}

namespace {

// Makes the folder 'path' and those above it that are missing; errno tells why not.
bool makeFolders(const std::string &path) {
    if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    if (errno != ENOENT) return false;
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos || slash == 0) return false;
    if (!makeFolders(path.substr(0, slash))) return false;
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

} // namespace

std::unique_ptr<OutputDir> OutputDir::open(const std::string &root, std::string &error) {
    const char *path = root.empty() ? "." : root.c_str();
    if (!makeFolders(path)) {
        error = root + ": cannot make the folder: " + errorText(errno);
        return nullptr;
    }
    Fd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = root + ": cannot open the folder: " + errorText(errno);
        return nullptr;
    }
    return std::make_unique<PosixOutputDir>(std::move(fd));
}

struct RemovedOnStop::Watch {
    std::filesystem::path folder;
    sigset_t signals;
    sigset_t before;
    bool watching = false;
    std::atomic<bool> done{false};
    std::thread thread;

    // Polled, so that the watch ends without a signal of its own: one that comes as it ends
    // stays pending and takes effect once the signals are let through again.
    void run() {
        const timespec poll{0, 10'000'000};
        while (!done) {
            const int sig = sigtimedwait(&signals, nullptr, &poll);
            if (sig < 0) continue;
            // The writer may make a file while the folder is emptied: again until it is gone,
            // after which nothing can be made in it.
            for (int attempt = 0; attempt < 100; ++attempt) {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
                if (!std::filesystem::exists(folder, ec) && !ec) break;
            }
            std::signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            raise(sig);
            _exit(128 + sig); // where the default action leaves the program running
        }
    }
};

RemovedOnStop::RemovedOnStop(std::filesystem::path folder) : watch_(std::make_unique<Watch>()) {
    watch_->folder = std::move(folder);
    sigemptyset(&watch_->signals);
    bool any = false;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // One ignored stays ignored (a background job's SIGINT, nohup's SIGHUP).
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        sigaddset(&watch_->signals, sig);
        any = true;
    }
    if (!any) return;
    pthread_sigmask(SIG_BLOCK, &watch_->signals, &watch_->before);
    try {
        watch_->thread = std::thread([w = watch_.get()] { w->run(); });
        watch_->watching = true;
    } catch (const std::system_error &) {
        // No thread to take them: the signals end the program as they did.
        pthread_sigmask(SIG_SETMASK, &watch_->before, nullptr);
    }
}

RemovedOnStop::~RemovedOnStop() {
    if (!watch_->watching) return;
    watch_->done = true;
    watch_->thread.join();
    pthread_sigmask(SIG_SETMASK, &watch_->before, nullptr);
}

} // namespace datx::os
