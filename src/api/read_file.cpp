// read_file.cpp - readFile(): a whole file's bytes, for whatever adds files to an archive

#include "api/errors.h"
#include "datlib/archive.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace datlib {
namespace {

// The system's number for the last failed call, as platErrorText() words it.
int lastError() {
#ifdef _WIN32
    return static_cast<int>(_doserrno);
#else
    return errno;
#endif
}

std::FILE *openForReading(const std::string &path) {
#ifdef _WIN32
    return _wfopen(pathFromUtf8(path).c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

} // namespace

Result<Bytes> readFile(const std::filesystem::path &source,
                       const std::function<bool()> &keepGoing) {
    const std::string path = pathToUtf8(source);
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(openForReading(path), &std::fclose);
    if (!file) return ioErrorU8(path, lastError(), "cannot open");
    // Read as a stream, not by its size: a pipe is read to its end, and a file that grows
    // while it is read is taken as far as it went. A step at a time, so that the caller
    // can stop a long read.
    constexpr std::size_t kStep = std::size_t{1} << 20;
    Bytes bytes;
    std::size_t got = 0;
    for (;;) {
        if (keepGoing && !keepGoing()) return makeErrorU8(ErrorKind::Io, path, {}, "read stopped");
        if (got > kMaxDataSize) break;
        if (!tryResize(bytes, got + kStep)) return outOfMemory(path);
        const std::size_t n = std::fread(bytes.data() + got, 1, kStep, file.get());
        got += n;
        if (n < kStep) break;
    }
    if (std::ferror(file.get())) return ioErrorU8(path, lastError(), "cannot read");
    if (got > kMaxDataSize)
        return makeErrorU8(ErrorKind::TooLarge, path, {}, "too large for an archive");
    bytes.resize(got);
    return bytes;
}

} // namespace datlib
