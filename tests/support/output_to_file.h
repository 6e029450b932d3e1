// output_to_file.h - standard output and error sent to a file for a scope (POSIX)
// ----------------------------------------------------------------------------
// For code under test that prints, run in the test's own process: both
// streams are flushed on the way in and out, so nothing lands on the wrong side.
#ifndef DATLIB_TESTS_SUPPORT_OUTPUT_TO_FILE_H
#define DATLIB_TESTS_SUPPORT_OUTPUT_TO_FILE_H

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace testfs {

class OutputToFile {
  public:
    /* Truncates 'path' ("/dev/null" to drop the output). */
    explicit OutputToFile(const char *path) {
        std::fflush(stdout);
        std::fflush(stderr);
        const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, 1);
        ::dup2(file, 2);
        ::close(file);
    }
    ~OutputToFile() {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(out_, 1);
        ::dup2(err_, 2);
        ::close(out_);
        ::close(err_);
    }
    OutputToFile(const OutputToFile &) = delete;
    OutputToFile &operator=(const OutputToFile &) = delete;

  private:
    // Taken before the constructor's body sends the streams away.
    int out_ = ::dup(1);
    int err_ = ::dup(2);
};

} // namespace testfs

#endif
