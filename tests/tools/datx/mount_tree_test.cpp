// mount_tree_test.cpp - the tree and the cache behind datx mount, without FUSE
#include "mount_cache.h"
#include "mount_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace datx::mount {
namespace {

// Builds folder trees from made-up archive entries, and runs a cache on loaders that count their
// calls. Each tree test passes entries to Tree::build, which also fills a list of warnings, then
// finds nodes by path with at() or reads a folder with listing(). The cache tests tell a hit from
// a load by that count, and check held() against the byte limit. An entry's place in the input
// vector matters, as nodes refer back to it.
datlib::Entry entry(std::string name, uint32_t codec = datlib::kCodecStored, uint32_t unpacked = 10,
                    uint32_t packed = 10) {
    datlib::Entry e;
    e.name = std::move(name);
    e.codec = codec;
    e.unpackedSize = unpacked;
    e.packedSize = packed;
    return e;
}

// The node at a '/' path, or nullopt.
std::optional<uint32_t> at(const Tree &tree, std::string_view path) {
    // An empty path gives the root itself.
    uint32_t id = Tree::kRoot;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        // Without a '/' left, slash is npos and substr takes the whole rest: "art/logo.bmp" looks
        // up "art", then "logo.bmp" inside it.
        const auto next = tree.lookup(id, path.substr(0, slash));
        if (!next) return std::nullopt;
        id = *next;
        path = slash == path.npos ? std::string_view() : path.substr(slash + 1);
    }
    return id;
}

// Keeps the order children() gives, so comparing the result checks the sorting as well as the
// names.
std::vector<std::string> listing(const Tree &tree, uint32_t folder) {
    std::vector<std::string> out;
    for (uint32_t child : tree.children(folder))
        out.emplace_back(tree.name(child));
    return out;
}

TEST(MountTree, FoldersFilesAndSizesAsExtractWritesThem) {
    // Three spellings of one folder, both separators and a leading ".\" go in; the order counts,
    // as entry 3 is looked for by index below.
    const std::vector<datlib::Entry> entries = {
        entry("Art\\Logo.bmp", datlib::kCodecPkzip, 500, 100),
        entry("art/b\xE9t\xE9.txt"), // code page 1252, shown as UTF-8
        entry("ART\\sub\\deep.bin"),
        entry("sounds\\boom", datlib::kCodecAdpcm, 1001, 260),
        entry("sounds\\chime.WAV", datlib::kCodecAdpcm, 1000, 260),
        entry("old.lz", datlib::kCodecLzss, 300, 120),
        entry(".\\top.txt"),
    };
    std::vector<std::string> warnings;
    const Tree tree = Tree::build(entries, {}, warnings);
    EXPECT_TRUE(warnings.empty());
    // The first spelling names a folder that several names share; children sort by key.
    EXPECT_EQ(listing(tree, Tree::kRoot),
              (std::vector<std::string>{"Art", "old.lz", "sounds", "top.txt"}));
    // Sorting ignores case: by plain bytes "Logo.bmp" would come before the name that starts with
    // a small 'b'.
    EXPECT_EQ(listing(tree, *at(tree, "art")),
              (std::vector<std::string>{"b\xC3\xA9t\xC3\xA9.txt", "Logo.bmp", "sub"}));
    // A decoded sound without an extension gains ".wav"; one that has it keeps its own spelling.
    EXPECT_EQ(listing(tree, *at(tree, "sounds")),
              (std::vector<std::string>{"boom.wav", "chime.WAV"}));
    const Node &art = tree.node(*at(tree, "Art"));
    EXPECT_TRUE(art.folder());
    // Only direct subfolders count: "sub" in Art, then Art and "sounds" in the root, without
    // "sub".
    EXPECT_EQ(art.folderCount, 1u);
    EXPECT_EQ(tree.node(Tree::kRoot).folderCount, 2u);

    std::vector<std::string> ignored;
    const Tree raw = Tree::build(entries, {.raw = true}, ignored);
    const Tree lzss = Tree::build(entries, {.lzss = true}, ignored);
    struct Size {
        const Tree &tree;
        const char *path;
        uint64_t size;
    };
    // A decoded sound is a 44-byte WAV header plus its samples, so 1001 unpacked bytes give 44 +
    // 1000. An LZSS item shows its packed 120 bytes unless the lzss option asks for the unpacked
    // 300.
    for (const Size &s : {Size{tree, "art/logo.bmp", 500}, Size{raw, "art/logo.bmp", 100},
                          Size{tree, "sounds/boom.wav", 44 + 1000}, // the odd byte dropped
                          Size{raw, "sounds/boom", 260}, Size{tree, "sounds/chime.wav", 1044},
                          Size{lzss, "sounds/chime.wav", 1044}, Size{tree, "old.lz", 120},
                          Size{raw, "old.lz", 120}, Size{lzss, "old.lz", 300}})
        EXPECT_EQ(s.tree.node(*at(s.tree, s.path)).size, s.size) << s.path;
    // --raw keeps sound under its own name, as its bytes are no WAV file.
    EXPECT_FALSE(at(raw, "sounds/boom.wav"));
    EXPECT_EQ(raw.node(*at(raw, "sounds/boom")).entry, 3u);
}

TEST(MountTree, LookupComparesAsNamesCompare) {
    std::vector<std::string> warnings;
    const Tree tree =
        Tree::build(std::vector<datlib::Entry>{entry("docs\\\xC9t\xE9.txt")}, {}, warnings);
    // The entry holds code page 1252 bytes but the tree is asked in UTF-8, so \xC9 is found as
    // \xC3\x89.
    const uint32_t file = *at(tree, "docs/\xC3\x89t\xC3\xA9.txt");
    // Case is ignored for accented letters too, as are dots and spaces at the end of a part, in
    // folders and files alike.
    for (const char *path : {"DOCS/\xC3\xA9T\xC3\x89.TXT", "Docs/\xC3\xA9t\xC3\xA9.txt",
                             "docs/\xC3\x89t\xC3\xA9.txt.", "docs./\xC3\x89t\xC3\xA9.txt  "})
        EXPECT_EQ(at(tree, path), file) << path;
    // Accents do count, a prefix is no match, and a path cannot go on through a file. Malformed
    // UTF-8 and characters outside code page 1252 must simply find nothing.
    for (const char *path : {"docs/ete.txt", "docs/\xC3\x89t\xC3\xA9.tx", "doc", "docs/x/y",
                             "docs/\xFF", "docs/\xE2\x82\xAC\xE2\x82\xAC\xF0\x9F\x98\x80"})
        EXPECT_FALSE(at(tree, path)) << path;
    EXPECT_FALSE(tree.lookup(file, "anything")); // a file has no children
}

TEST(MountTree, UnsafeNamesInOneWarningAndTheFirstOfAClashWins) {
    const std::vector<datlib::Entry> entries = {
        entry("..\\escape.txt"), entry("ok\\A.txt"), entry("ok\\a.txt"),   entry("CON"), entry("x"),
        entry("x\\y"),           entry("bell\x07"),  entry("ok\\a.txt\\z")};
    std::vector<std::string> warnings;
    const Tree tree = Tree::build(entries, {}, warnings);
    // One warning gathers the three refused names, then each of the three clashes has its own, in
    // entry order.
    ASSERT_EQ(warnings.size(), 4u);
    // A find() result of 0 means that the warning begins with this text.
    EXPECT_EQ(warnings[0].find("3 items left out, whose names extract refuses: ..\\escape.txt ("),
              0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find("CON ("), std::string::npos);
    EXPECT_NE(warnings[0].find("bell\\x07 (control character"), std::string::npos);
    EXPECT_EQ(warnings[1],
              "ok\\a.txt: left out: its file ok/A.txt is ok\\A.txt's, which comes first");
    EXPECT_EQ(warnings[2], "x\\y: left out: its path x is x's, which comes first");
    EXPECT_EQ(warnings[3],
              "ok\\a.txt\\z: left out: its path ok/A.txt is ok\\A.txt's, which comes first");
    EXPECT_EQ(listing(tree, Tree::kRoot), (std::vector<std::string>{"ok", "x"}));
    // Entry 1 is ok\A.txt: the later ok\a.txt did not replace it.
    EXPECT_EQ(tree.node(*at(tree, "ok/a.txt")).entry, 1u);
    // x\y would need x as a folder, but the file came first and stays a file.
    EXPECT_FALSE(tree.node(*at(tree, "x")).folder());
}

TEST(MountTree, ManyRefusalsNameTheFirstFiftyAndCountTheRest) {
    std::vector<datlib::Entry> entries;
    for (int i = 0; i < 60; ++i)
        entries.push_back(entry("bad:" + std::to_string(i)));
    std::vector<std::string> warnings;
    const Tree tree = Tree::build(entries, {}, warnings);
    ASSERT_EQ(warnings.size(), 1u);
    // Numbering starts at 0, so bad:49 is the fiftieth name and the last one spelled out; 60 - 50
    // leaves the 10 counted at the end.
    EXPECT_NE(warnings[0].find("bad:49 ("), std::string::npos);
    EXPECT_EQ(warnings[0].find("bad:50 ("), std::string::npos);
    EXPECT_TRUE(warnings[0].ends_with(", and 10 more")) << warnings[0];
    // Only the root is left.
    EXPECT_EQ(tree.size(), 1u);
}

// A load that succeeded: n equal bytes and an empty error.
Loaded bytesOf(std::size_t n, uint8_t fill) {
    return Loaded{std::vector<uint8_t>(n, fill), {}};
}

TEST(MountCache, OneLoadForManyThreadsAskingAtOnce) {
    ItemCache cache(1 << 20);
    std::atomic<int> loads{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element and needs no lock.
    std::vector<std::shared_ptr<const Loaded>> got(8);
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            // Holds every thread back until all exist, so that their calls to get() come close
            // together.
            while (!go)
                std::this_thread::yield();
            got[t] = cache.get(7, [&] {
                ++loads;
                // Keeps the load under way while the other threads ask for the same item.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return bytesOf(1000, 7);
            });
        });
    go = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(loads, 1);
    // The same object, not equal copies.
    for (const auto &g : got)
        EXPECT_EQ(g.get(), got[0].get());
    EXPECT_EQ(cache.held(), 1000u);
}

TEST(MountCache, KeepsTheRecentlyUsedWithinItsLimit) {
    ItemCache cache(100);
    int loads = 0;
    const auto get = [&](uint32_t id, std::size_t size) {
        return cache.get(id, [&] {
            ++loads;
            return bytesOf(size, static_cast<uint8_t>(id));
        });
    };
    get(1, 40);
    get(2, 40);
    get(1, 40); // 1 is now the most recent
    EXPECT_EQ(loads, 2);
    // 40 + 40 + 40 would pass the limit of 100, so the least recently used item leaves and 80
    // bytes stay.
    const auto held3 = get(3, 40); // 2 goes
    EXPECT_EQ(cache.held(), 80u);
    get(1, 40);
    EXPECT_EQ(loads, 3);
    get(2, 40);
    // Item 2 had to be loaded again, and its return pushes out 3, which is now older than 1.
    EXPECT_EQ(loads, 4);

    // Larger than the whole cache: handed out, kept by its holder alone, loaded again next time.
    const auto big = get(9, 101);
    EXPECT_EQ(big->bytes.size(), 101u);
    EXPECT_LE(cache.held(), 100u);
    get(9, 101);
    EXPECT_EQ(loads, 6);
    // What a reader holds outlives its place in the cache.
    get(4, 40);
    get(5, 40);
    // Item 3 left the cache above, yet held3 still owns its bytes.
    EXPECT_EQ(held3->bytes, std::vector<uint8_t>(40, 3));

    // A failure is kept too, so it is loaded (and said) once.
    const auto failed = cache.get(6, [&] {
        ++loads;
        return Loaded{{}, "corrupt"};
    });
    cache.get(6, [&] {
        ++loads;
        return Loaded{};
    });
    EXPECT_EQ(failed->error, "corrupt");
    // Six loads before, one each for 4 and 5, and one for 6: the second loader for 6 never ran.
    EXPECT_EQ(loads, 9);
}

} // namespace
} // namespace datx::mount
