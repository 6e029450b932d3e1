// replay_main.cpp - runs a fuzz target over files and directories without
// libFuzzer, so that gcc builds and ctest can replay a corpus
// ----------------------------------------------------------------------------
//   dcl_explode_replay fuzz/corpus/dcl_explode [more files or directories]

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Defined by the fuzz target linked with this main, so the same driver serves any target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// False means only that the file could not be opened. A failed check in the target aborts the
// whole process, so later files are not run. An empty file is still passed on, with size 0.
bool runFile(const std::filesystem::path &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_DIR...\n", argv[0]);
        return 2;
    }
    unsigned runs = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path p = argv[i];
        if (std::filesystem::is_directory(p)) {
            for (const auto &e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file()) {
                    // runFile() stands on the left so that it still runs after an earlier failure
                    // has cleared ok.
                    ok = runFile(e.path()) && ok;
                    ++runs;
                }
        } else {
            ok = runFile(p) && ok;
            ++runs;
        }
    }
    std::printf("replayed %u inputs\n", runs);
    // Unreadable files count as runs but clear ok. Requiring at least one run makes an empty
    // directory fail instead of passing with nothing tested.
    return ok && runs > 0 ? 0 : 1;
}
