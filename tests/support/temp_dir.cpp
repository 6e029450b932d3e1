// temp_dir.cpp - scratch directories for the tests

#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testfs {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "datlib-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::path(const std::string &name) const {
    return dir_ + "/" + name;
}

std::string TempDir::write(const std::string &name, const std::vector<uint8_t> &bytes) const {
    std::string p = path(name);
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return p;
}

} // namespace testfs
