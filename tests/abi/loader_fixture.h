// loader_fixture.h - what the item and bitmap loader tests share
// ----------------------------------------------------------------------------
// Captured message boxes, the checks that a call closed its files, an info
// record that shows whether it was written, a byte snapshot of a DatIndex,
// and the allocation-failure sweep.
#ifndef DATLIB_TESTS_ABI_LOADER_FIXTURE_H
#define DATLIB_TESTS_ABI_LOADER_FIXTURE_H

#include "codecs/dcl.h"
#include "format/archive.h"
#include "memmgr/memory.h"
#include "platform/msgbox.h"
#include "support/test_memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace loadertest {

struct Box {
    std::string text;
    std::string caption;
    uint32_t flags;
    bool operator==(const Box &) const = default;
};

inline std::vector<Box> &boxes() {
    static std::vector<Box> shown;
    return shown;
}

/* Takes every message box for the test's lifetime. */
class BoxCapture {
  public:
    BoxCapture() {
        boxes().clear();
        datlib::platSetMessageSink([](const char *text, const char *caption, uint32_t flags) {
            boxes().push_back({text, caption, flags});
        });
    }
    ~BoxCapture() { datlib::platSetMessageSink(nullptr); }
    BoxCapture(const BoxCapture &) = delete;
    BoxCapture &operator=(const BoxCapture &) = delete;
};

inline const Box kAllocationBox{"Memory Allocation Error: Unable to allocate required memory.",
                                "Decompression Error", 0x30};

/* Files are opened unshared: an open succeeds only when the call closed them again. */
inline void expectClosed(std::initializer_list<std::string> paths) {
    for (const std::string &path : paths) {
        datlib::DatFileHandle h =
            datlib::datOpenFile(path.c_str(), datlib::kGenericRead, datlib::kOpenExisting);
        EXPECT_NE(datlib::kInvalidFileHandle, h) << path << " left open";
        if (h != datlib::kInvalidFileHandle) datlib::platFileClose(h);
    }
}

/* Open descriptors of the process (-1 where the platform cannot tell). */
inline int openDescriptors() {
#ifdef __linux__
    int n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
#else
    return -1;
#endif
}

/* 'input' as dclCompressBuffer() writes it: a "PKZP" item's stored bytes. */
inline std::vector<uint8_t> implodeBytes(const std::vector<uint8_t> &input) {
    void *stream = nullptr;
    uint32_t packed = 0;
    EXPECT_EQ(0, datlib::dclCompressBuffer(input.data(), &stream, &packed, uint32_t(input.size())));
    const auto *p = static_cast<const uint8_t *>(stream);
    std::vector<uint8_t> out(p, p + packed);
    memFree_rel(stream);
    return out;
}

inline constexpr unsigned char kUntouched = 0x5A;

inline DatEntry untouchedInfo() {
    DatEntry info;
    std::memset(&info, kUntouched, sizeof info);
    return info;
}

inline bool isUntouched(const DatEntry &info) {
    const auto *p = reinterpret_cast<const unsigned char *>(&info);
    for (std::size_t i = 0; i < sizeof info; ++i)
        if (p[i] != kUntouched) return false;
    return true;
}

/* The entry as stored, from the index file. */
inline DatEntry storedEntry(const std::string &indexPath, const char *name) {
    DatEntry e;
    std::memset(&e, 0, sizeof e);
    EXPECT_EQ(1, datGetItemInfo(indexPath.c_str(), "d", name, nullptr, &e)) << name;
    return e;
}

/* What a successful load leaves in the record: the entry with offset 0. */
inline void expectInfoIs(const DatEntry &info, const DatEntry &stored) {
    DatEntry want = stored;
    want.offset = 0;
    EXPECT_EQ(0, std::memcmp(&info, &want, sizeof info)) << "info record of " << stored.name;
}

/* The bytes of a DatIndex handle and its table. */
inline std::vector<uint8_t> snapshot(const DatIndex *index) {
    const std::size_t table = std::size_t(index->entryCount) * sizeof(DatEntry);
    std::vector<uint8_t> bytes(sizeof *index + table);
    std::memcpy(bytes.data(), index, sizeof *index);
    if (table != 0) std::memcpy(bytes.data() + sizeof *index, index->entries, table);
    return bytes;
}

/*
 * Fails the 1st, 2nd, ... allocation of 'call' until one runs without an
 * injected failure. 'failed(n, result)' checks an injected run (the failed
 * request is testmem::requests()[n - 1]); 'succeeded(result)' the last run.
 * Each run must leave no block behind but its result. Returns the number of
 * allocations of the clean run.
 */
inline std::size_t sweepAllocations(const std::function<void *()> &call,
                                    const std::function<void(unsigned, void *)> &failed,
                                    const std::function<void(void *)> &succeeded) {
    for (unsigned n = 1; n < 64; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
        const long before = testmem::live();
        testmem::reset();
        testmem::failAt(n);
        void *result = call();
        if (!testmem::injected()) {
            const std::size_t made = testmem::requests().size();
            testmem::reset();
            succeeded(result);
            return made;
        }
        failed(n, result);
        EXPECT_EQ(before, testmem::live()) << "blocks left after a failed allocation";
        testmem::reset();
    }
    ADD_FAILURE() << "the call never ran without an injected failure";
    return 0;
}

} // namespace loadertest

#endif
