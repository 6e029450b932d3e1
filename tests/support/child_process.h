// child_process.h - a piece of a test run in a child process: under a time limit, and
// with its address space bounded (POSIX)
// ----------------------------------------------------------------------------
// A call that may hang for ever (an open that waits for a FIFO's writer) or
// take gigabytes (a block sized from a hostile entry) runs in a fork, so that
// the test fails with a reason instead of hanging or taking the machine.
#ifndef DATLIB_TESTS_SUPPORT_CHILD_PROCESS_H
#define DATLIB_TESTS_SUPPORT_CHILD_PROCESS_H

#if !defined(_WIN32)

#include <cstdint>
#include <functional>
#include <string>

namespace testproc {

struct ChildLimits {
    unsigned seconds = 20; // SIGALRM ends the child after this long
    /* With a value, RLIMIT_AS is set this many bytes above the child's size when it starts. */
    uint64_t addressSpaceHeadroom = 0;
};

/*
 * Runs 'body' in a forked child and returns the text it returned, or words
 * saying how the child ended otherwise (killed by the alarm, by another
 * signal, or an exit without a result).
 */
std::string inChild(const std::function<std::string()> &body, const ChildLimits &limits = {});

/*
 * False under AddressSanitizer and ThreadSanitizer, whose shadow memory takes
 * terabytes of address space, so that no RLIMIT_AS leaves them room to start.
 */
bool addressSpaceLimitWorks();

} // namespace testproc

#endif
#endif
