// temp_dir.h - a scratch directory for one test, removed with everything in it
#ifndef DATLIB_TESTS_SUPPORT_TEMP_DIR_H
#define DATLIB_TESTS_SUPPORT_TEMP_DIR_H

#include "support/bytes.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testfs {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    /* The full path of 'name' inside the directory. */
    std::string path(const std::string &name) const;
    /* Writes 'bytes' to 'name' and returns its path. */
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const;

  private:
    std::string dir_;
};

using testdata::readFile;

/* UTF-8 text as a path on every system (the API takes no narrow text); a path as it is. */
inline std::filesystem::path fsPath(const std::string &utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::filesystem::path fsPath(const char *utf8) {
    return fsPath(std::string(utf8));
}
inline const std::filesystem::path &fsPath(const std::filesystem::path &path) {
    return path;
}

} // namespace testfs

#endif
