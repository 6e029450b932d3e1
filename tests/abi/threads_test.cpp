// threads_test.cpp - loads and decodes on several threads at once
// ----------------------------------------------------------------------------
// Every result of a threaded run is compared with the same call made on one
// thread before the threads start. The sound items span many decoder chunks,
// so codec state shared between threads would show as wrong samples; the
// ThreadSanitizer build of this test (scripts/test tsan) catches what the
// comparison cannot.

#include "abi/codec_blocks.h"
#include "codecs/dcl.h"
#include "format/archive.h"
#include "lzss_encoder.h"
#include "memmgr/memory.h"
#include "platform/msgbox.h"
#include "support/archive_image.h"
#include "support/bmp_builder.h"
#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using datlib::dclCompressBuffer;
using datlib::lzssDecode;
using datlib::lzssRing;

namespace {

using Bytes = std::vector<uint8_t>;
using testarchive::Item;

constexpr int kThreads = 8;

std::atomic<int> g_boxes{0};

/* Counts message boxes instead of showing them; valid items must show none. */
class BoxCounter {
  public:
    BoxCounter() {
        g_boxes = 0;
        datlib::platSetMessageSink([](const char *, const char *, uint32_t) { ++g_boxes; });
    }
    ~BoxCounter() { datlib::platSetMessageSink(nullptr); }
    BoxCounter(const BoxCounter &) = delete;
    BoxCounter &operator=(const BoxCounter &) = delete;
};

Bytes text(std::size_t n, uint32_t seed) {
    static const char *const kWords[] = {"archive ", "index ", "item ",  "sound ", "image ",
                                         "stream ",  "ring ",  "table ", "name ",  "block "};
    const Bytes pick = testdata::randomBytes(n, seed);
    Bytes out;
    for (std::size_t i = 0; out.size() < n; ++i) {
        const char *w = kWords[pick[i] % 10];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(n);
    return out;
}

Bytes implode(const Bytes &input) {
    void *block = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(0, dclCompressBuffer(input.data(), &block, &size, uint32_t(input.size())));
    if (block == nullptr) return {};
    Bytes out(static_cast<uint8_t *>(block), static_cast<uint8_t *>(block) + size);
    memFree_rel(block);
    return out;
}

/* Four items of each kind that the loader decodes differently, unlike for every seed. */
std::vector<Item> itemsFor(int seed, const std::string &prefix) {
    const Bytes plain = text(20000 + 1000 * std::size_t(seed), uint32_t(seed));
    const Bytes sound = testdata::randomBytes(40000 + 16, uint32_t(100 + seed)); // 80 chunks
    bmptest::BmpShape shape;
    shape.bitCount = 24;
    shape.width = 16 + seed;
    shape.height = 9;
    shape.bits = bmptest::pattern(std::size_t((3 * shape.width + 3) / 4 * 4 * 9), uint8_t(seed));
    return {
        {prefix + "plain.txt", datlib::kCodecStored, testdata::randomBytes(5000, uint32_t(seed)),
         0},
        {prefix + "packed.txt", datlib::kCodecPkzip, implode(plain), uint32_t(plain.size())},
        {prefix + "sound.adp", datlib::kCodecAdpcm, sound, 4 * 40000},
        {prefix + "image.bmp", datlib::kCodecStored, bmptest::buildBmp(shape).file, 0},
    };
}

bool isImage(const std::string &name) {
    return name.ends_with(".bmp");
}

/* One load as the host makes it: the block's bytes and the info record. */
struct Loaded {
    bool ok = false;
    Bytes bytes;
    DatEntry info{};

    bool operator==(const Loaded &o) const {
        return ok == o.ok && bytes == o.bytes && std::memcmp(&info, &o.info, sizeof info) == 0;
    }
};

Loaded load(const std::string &indexPath, const std::string &dataPath, const std::string &name,
            const DatIndex *index) {
    Loaded r;
    std::memset(&r.info, 0, sizeof r.info);
    const char *idx = index ? nullptr : indexPath.c_str();
    void *block = isImage(name) ? datLoadBitmap(idx, dataPath.c_str(), name.c_str(), index, &r.info)
                                : datLoadItem(idx, dataPath.c_str(), name.c_str(), index, &r.info);
    if (block == nullptr) return r;
    r.ok = true;
    const auto *p = static_cast<const uint8_t *>(block);
    r.bytes.assign(p, p + memSize_rel(block));
    datUnloadItem(block);
    return r;
}

/* Runs body(t) on kThreads threads at once and waits for all. */
void onThreads(const std::function<void(int)> &body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield(); // start together
            body(t);
        });
    for (std::thread &th : threads)
        th.join();
}

class Threads : public ::testing::Test {
  protected:
    void SetUp() override { testmem::reset(); }
    void TearDown() override { EXPECT_EQ(0, testmem::live()) << "blocks left allocated"; }

    testfs::TempDir dir;
    BoxCounter boxes;
};

// One DatIndex searched by every thread. Each thread reads its own copy of the
// data file, as unshared opens of one file may refuse each other.
TEST_F(Threads, ShareOneDatIndex) {
    std::vector<Item> items;
    for (int s = 0; s < kThreads; ++s)
        for (Item &item : itemsFor(s, "s" + std::to_string(s) + "/"))
            items.push_back(std::move(item));
    const std::string indexPath = dir.path("shared.idx");
    const std::string dataPath = dir.path("shared.dat");
    ASSERT_TRUE(testarchive::writeArchive(indexPath, dataPath, items));
    std::vector<std::string> dataCopies;
    for (int t = 0; t < kThreads; ++t)
        dataCopies.push_back(
            dir.write("copy" + std::to_string(t) + ".dat", testfs::readFile(dataPath)));
    DatIndex *index = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, index);

    std::vector<Loaded> want;
    for (const Item &item : items) {
        want.push_back(load(indexPath, dataPath, item.name, index));
        ASSERT_TRUE(want.back().ok) << item.name;
    }

    constexpr int kRounds = 3;
    std::vector<int> wrong(kThreads, 0), found(kThreads, 0);
    onThreads([&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            // Every thread walks the items from its own starting point, so the
            // same item and the same codec run on several threads at a time.
            for (std::size_t k = 0; k < items.size(); ++k) {
                const std::size_t i = (k + std::size_t(t) * 5) % items.size();
                const std::string &name = items[i].name;
                found[std::size_t(t)] +=
                    datGetItemInfo(nullptr, "d", name.c_str(), index, nullptr) +
                    datGetItemInfo(nullptr, "d", (name + "x").c_str(), index, nullptr);
                if (!(load(indexPath, dataCopies[std::size_t(t)], name, index) == want[i]))
                    ++wrong[std::size_t(t)];
            }
        }
    });
    datUnloadFileIndex(index);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(0, wrong[std::size_t(t)]) << "thread " << t;
        EXPECT_EQ(int(items.size()) * kRounds, found[std::size_t(t)]) << "thread " << t;
    }
    EXPECT_EQ(0, g_boxes.load());
}

// Several threads reading one data file at the same moment: an unshared open
// may be refused (null), but whatever loads is the item.
TEST_F(Threads, ContendForOneDataFile) {
    const std::vector<Item> items = itemsFor(3, "");
    const std::string indexPath = dir.path("one.idx");
    const std::string dataPath = dir.path("one.dat");
    ASSERT_TRUE(testarchive::writeArchive(indexPath, dataPath, items));
    DatIndex *index = datLoadFileIndex(indexPath.c_str());
    ASSERT_NE(nullptr, index);
    std::vector<Loaded> want;
    for (const Item &item : items)
        want.push_back(load(indexPath, dataPath, item.name, index));

    constexpr int kLoads = 12;
    constexpr int kMaxAttempts = 100000;
    std::vector<int> wrong(kThreads, 0), loaded(kThreads, 0);
    onThreads([&](int t) {
        for (int attempt = 0; loaded[std::size_t(t)] < kLoads && attempt < kMaxAttempts;
             ++attempt) {
            const std::size_t i = std::size_t(attempt + t) % items.size();
            const Loaded got = load(indexPath, dataPath, items[i].name, index);
            if (!got.ok) continue;
            ++loaded[std::size_t(t)];
            if (!(got == want[i])) ++wrong[std::size_t(t)];
        }
    });
    datUnloadFileIndex(index);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(0, wrong[std::size_t(t)]) << "thread " << t;
        EXPECT_EQ(kLoads, loaded[std::size_t(t)]) << "thread " << t;
    }
}

// Each thread loads from an archive of its own, through the index path.
TEST_F(Threads, LoadFromSeparateArchives) {
    struct Archive {
        std::string indexPath, dataPath;
        std::vector<Item> items;
        std::vector<Loaded> want;
    };
    std::vector<Archive> archives(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        Archive &a = archives[std::size_t(t)];
        a.indexPath = dir.path("a" + std::to_string(t) + ".idx");
        a.dataPath = dir.path("a" + std::to_string(t) + ".dat");
        a.items = itemsFor(10 + t, "");
        ASSERT_TRUE(testarchive::writeArchive(a.indexPath, a.dataPath, a.items));
        for (const Item &item : a.items) {
            a.want.push_back(load(a.indexPath, a.dataPath, item.name, nullptr));
            ASSERT_TRUE(a.want.back().ok) << item.name;
        }
    }
    constexpr int kRounds = 6;
    std::vector<int> wrong(kThreads, 0);
    onThreads([&](int t) {
        const Archive &a = archives[std::size_t(t)];
        for (int round = 0; round < kRounds; ++round)
            for (std::size_t i = 0; i < a.items.size(); ++i)
                if (!(load(a.indexPath, a.dataPath, a.items[i].name, nullptr) == a.want[i]))
                    ++wrong[std::size_t(t)];
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, wrong[std::size_t(t)]) << "thread " << t;
    EXPECT_EQ(0, g_boxes.load());
}

// The LZSS decoder, which no exported function reaches, on its own.
TEST_F(Threads, DecodeLzssStreams) {
    std::vector<Bytes> plain, streams, want;
    for (int t = 0; t < kThreads; ++t) {
        plain.push_back(text(30000 + 500 * std::size_t(t), uint32_t(50 + t)));
        streams.push_back(datlib::tools::lzssEncode(plain.back()));
    }
    for (int t = 0; t < kThreads; ++t) {
        uint32_t size = uint32_t(plain[std::size_t(t)].size());
        void *block = lzssDecode(streams[std::size_t(t)].data(),
                                 uint32_t(streams[std::size_t(t)].size()), &size);
        ASSERT_NE(nullptr, block);
        want.emplace_back(static_cast<uint8_t *>(block), static_cast<uint8_t *>(block) + size);
        memFree_rel(block);
        ASSERT_EQ(plain[std::size_t(t)], want.back());
    }
    constexpr int kRounds = 10;
    std::vector<int> wrong(kThreads, 0);
    onThreads([&](int t) {
        const Bytes &stream = streams[std::size_t(t)];
        for (int round = 0; round < kRounds; ++round) {
            uint32_t size = uint32_t(want[std::size_t(t)].size());
            void *block = lzssDecode(stream.data(), uint32_t(stream.size()), &size);
            const bool same = block != nullptr && size == want[std::size_t(t)].size() &&
                              std::memcmp(block, want[std::size_t(t)].data(), size) == 0;
            if (!same || lzssRing != nullptr) ++wrong[std::size_t(t)];
            if (block != nullptr) memFree_rel(block);
        }
    });
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, wrong[std::size_t(t)]) << "thread " << t;
}

} // namespace
