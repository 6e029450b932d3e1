// datx_read_fuzzer.cpp - datx list, verify and extract take any archive:
// each ends with a status, and extraction writes nothing outside its folder
// ----------------------------------------------------------------------------
// Input: as for archive_load: byte 0 bit 0 set: the rest is one file, index
// and data in one; else bytes 1-2 (little-endian) split the rest into the
// index file and the data file. Byte 0 bit 1 adds --raw to extract, else bit 2
// --lzss, bit 3 runs extract on one thread.
//
// In a scratch folder holding arc/ (the archive), the output folder 21
// folders down (up/up/.../out: a name of at most 63 bytes holds at most 21
// ".." parts, so no relative name can climb past the scratch folder) and a
// sentinel file, in one process, with the tool's output thrown away:
// 1. "list", "verify" and "extract -C up/.../out" each return 0 or 1 (never
//    the usage status, which would mean the arguments and not the archive).
// 2. After extract: every path under the scratch folder is arc/ with the
//    archive, the sentinel unchanged, a folder on the way to the output
//    folder, or under the output folder; none of them is a symbolic link.
// 3. No memory-manager block and no file descriptor stays behind.

#include "commands.h"
#include "fuzz_memory.h"
#include "fuzz_support.h"
#include "memmgr/memory.h"
#include "support/output_to_file.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSentinel = "do not touch";

const fs::path kOut = [] {
    fs::path p;
    for (int i = 0; i < 21; ++i)
        p /= "up";
    return p / "out";
}();

/* True when 'path' is 'folder' or lies below it (both relative, component by component). */
bool within(const fs::path &path, const fs::path &folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
           folder.end();
}

/* Runs one datx command line in this process, its output to /dev/null. */
int runDatx(std::vector<std::string> args) {
    CLI::App app("datx", "datx");
    app.require_subcommand(1);
    std::vector<datx::Command> commands = {datx::addListCommand(app), datx::addVerifyCommand(app),
                                           datx::addExtractCommand(app)};
    std::reverse(args.begin(), args.end()); // CLI11 takes them last one first
    try {
        app.parse(args);
    } catch (const CLI::ParseError &) {
        return datx::kExitUsage;
    }
    const testfs::OutputToFile dropped("/dev/null");
    int status = datx::kExitUsage;
    for (const datx::Command &c : commands)
        if (c.app->parsed()) status = c.run();
    return status;
}

std::string readAll(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/* Step 2. */
void checkContained(const fs::path &root, const std::vector<std::string> &archiveFiles) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path rel = fs::relative(it->path(), root);
        const std::string first = rel.begin()->string();
        FUZZ_CHECK(!it->is_symlink());
        if (within(rel, kOut)) continue;
        if (within(kOut, rel)) {
            FUZZ_CHECK(it->is_directory()); // a folder on the way
            continue;
        }
        if (first == "sentinel") {
            FUZZ_CHECK(readAll(it->path()) == kSentinel);
            continue;
        }
        FUZZ_CHECK(first == "arc");
        if (rel == "arc") continue;
        bool known = false;
        for (const std::string &f : archiveFiles)
            known = known || rel == fs::path("arc") / f;
        FUZZ_CHECK(known);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const fs::path root = fuzzsup::scratchDir();
    std::error_code ec;
    fs::remove_all(root / *kOut.begin(), ec);
    fs::remove_all(root / "arc", ec);
    fs::create_directories(root / "arc");
    fs::create_directories(root / kOut);
    fuzzsup::writeFile((root / "sentinel").string(),
                       reinterpret_cast<const uint8_t *>(kSentinel.data()), kSentinel.size());

    const bool oneFile = (data[0] & 1) != 0;
    const uint8_t *rest = data + 3;
    const size_t restSize = size - 3;
    const size_t split = oneFile ? restSize : std::min<size_t>(fuzzsup::le16(data + 1), restSize);
    const std::string index = (root / "arc" / "game.idx").string();
    const std::string dataFile = (root / "arc" / "game.dat").string();
    fuzzsup::writeFile(index, rest, oneFile ? restSize : split);
    std::vector<std::string> files = {"game.idx"};
    if (!oneFile) {
        fuzzsup::writeFile(dataFile, rest + split, restSize - split);
        files.push_back("game.dat");
    }

    const int descriptor = fuzzsup::freeDescriptor();
    const long blocks = fuzzmem::live();
    const std::vector<std::string> archive = oneFile
                                                 ? std::vector<std::string>{index, "--data", index}
                                                 : std::vector<std::string>{index};
    auto withArchive = [&](std::vector<std::string> head, std::vector<std::string> tail) {
        head.insert(head.end(), archive.begin(), archive.end());
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    for (const char *command : {"list", "verify"}) {
        const int status = runDatx(withArchive({command}, {}));
        FUZZ_CHECK(status == datx::kExitOk || status == datx::kExitFailure);
    }
    std::vector<std::string> extract = {"-C", (root / kOut).string()};
    if (data[0] & 2)
        extract.push_back("--raw");
    else if (data[0] & 4) // the two exclude each other
        extract.push_back("--lzss");
    if (data[0] & 8) extract.insert(extract.end(), {"--jobs", "1"});
    const int status = runDatx(withArchive({"extract"}, extract));
    FUZZ_CHECK(status == datx::kExitOk || status == datx::kExitFailure);

    checkContained(root, files);
    FUZZ_CHECK(fuzzmem::live() == blocks);
    FUZZ_CHECK(fuzzsup::freeDescriptor() == descriptor);
    return 0;
}
