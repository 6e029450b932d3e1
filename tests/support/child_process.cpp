// child_process.cpp - fork, alarm and RLIMIT_AS for the tests (POSIX)

#include "support/child_process.h"

#if !defined(_WIN32)

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testproc {
namespace {

/* The process's address space in bytes, from /proc; 0 when it cannot be read. */
uint64_t addressSpaceSize() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    // The first number in statm is the total size in pages: 5000 pages of 4096 bytes give
    // 20480000.
    if (!(statm >> pages)) return 0;
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// A write may take only part of the text, so the loop goes on from where it stopped. An
// interrupted write is retried; another error ends it quietly and the reader gets a shorter text.
void writeAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

/* The child's side: never returns. Exit 0 once the result is written. */
[[noreturn]] void runChild(const std::function<std::string()> &body, const ChildLimits &limits,
                           int out) {
    ::alarm(limits.seconds);
    std::string result;
    if (limits.addressSpaceHeadroom != 0) {
        const uint64_t base = addressSpaceSize();
        const rlimit limit{base + limits.addressSpaceHeadroom, base + limits.addressSpaceHeadroom};
        // A base of 0 means the size is unknown, and a limit built on it could lie below what is
        // already in use. The complaint goes out as the result, with exit status 0.
        if (base == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) {
            writeAll(out, "cannot bound the address space: " + std::string(std::strerror(errno)));
            ::_exit(0);
        }
    }
    // An exception passing this point would unwind into the child's copy of the caller's stack, so
    // standard ones become text here.
    try {
        result = body();
    } catch (const std::exception &e) {
        result = std::string("threw: ") + e.what();
    }
    writeAll(out, result);
    ::_exit(0);
}

} // namespace

// The child sends its text through a pipe; the parent collects it, then reads the exit status to
// decide whether the text is the result or only the tail of a failure message.
std::string inChild(const std::function<std::string()> &body, const ChildLimits &limits) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return "pipe failed: " + std::string(std::strerror(errno));
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed: " + std::string(std::strerror(errno));
    if (pid == 0) {
        ::close(pipeEnds[0]);
        runChild(body, limits, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    // Reading comes before waitpid, because a child with more text than the pipe holds would block
    // in write while the parent waited for its exit. End of file arrives only once no write end is
    // open, hence the parent's own close beforehand.
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    // Collects the child so that it does not stay a zombie; a wait cut short by a signal is
    // repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        // The alarm gets words of its own, since it means a hang and not a crash. Text already
        // received is kept in each message.
        if (signal == SIGALRM)
            return "the child still ran after " + std::to_string(limits.seconds) + " s: " + text;
        return "the child was killed by signal " + std::to_string(signal) + " (" +
               strsignal(signal) + "): " + text;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child exited with status " + std::to_string(WEXITSTATUS(status)) + ": " + text;
    return text;
}

// GCC announces the sanitizers through macros, Clang through __has_feature. That test sits in a
// nested #if because a preprocessor without it could not parse the call.
bool addressSpaceLimitWorks() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

} // namespace testproc

#endif
