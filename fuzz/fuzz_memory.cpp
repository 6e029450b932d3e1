// fuzz_memory.cpp - memAlloc_rel, memFree_rel and memSize_rel for the fuzz
// targets: every block ends flush against an unmapped page
// ----------------------------------------------------------------------------
// A block is the tail of its own mapping: [header pages][guard page]. The
// header (block size and mapping length) sits just in front of the block;
// under AddressSanitizer everything in front of the block is poisoned, so an
// underrun is caught too. New blocks are filled with 0xA5 even when the
// flags ask for zeros, so that no check passes because memory happened to be
// clear. The counters are plain globals: the targets run one input at a time
// on one thread.

#include "fuzz_memory.h"

#include "fuzz_support.h"
#include "memmgr/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define DATLIB_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DATLIB_FUZZ_ASAN 1
#endif
#endif
#ifdef DATLIB_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct Header {
    size_t mapped; // bytes mapped, guard page included
    uint32_t size;
};
constexpr size_t kHeader = 16;
static_assert(sizeof(Header) <= kHeader);

// Atomic: datx's workers allocate and free from several threads at once.
std::atomic<long> g_live{0};
std::atomic<uint32_t> g_limit{256u << 20};
std::atomic<unsigned> g_failIn{0}; // allocations until the armed failure; 0: none armed
std::atomic<bool> g_injected{false};

/* Counts one allocation against the armed failure; true for the one that must fail. */
bool armedFailureDue() {
    unsigned n = g_failIn.load();
    while (n != 0 && !g_failIn.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

size_t pageSize() {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

void poison(void *p, size_t n) {
#ifdef DATLIB_FUZZ_ASAN
    __asan_poison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
}

void unpoison(void *p, size_t n) {
#ifdef DATLIB_FUZZ_ASAN
    __asan_unpoison_memory_region(p, n);
#else
    (void)p, (void)n;
#endif
}

/* 'size' usable bytes ending at a PROT_NONE page, or null. */
uint8_t *mapGuarded(size_t size) {
    const size_t page = pageSize();
    const size_t body = (kHeader + size + page - 1) / page * page;
    void *base =
        ::mmap(nullptr, body + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto *start = static_cast<uint8_t *>(base);
    FUZZ_CHECK(::mprotect(start + body, page, PROT_NONE) == 0);
    uint8_t *block = start + body - size;
    const Header h{body + page, static_cast<uint32_t>(size)};
    std::memcpy(block - kHeader, &h, sizeof h);
    poison(start, body - size);
    return block;
}

Header headerOf(const uint8_t *block) {
    Header h;
    unpoison(const_cast<uint8_t *>(block) - kHeader, kHeader);
    std::memcpy(&h, block - kHeader, sizeof h);
    poison(const_cast<uint8_t *>(block) - kHeader, kHeader);
    return h;
}

void unmapGuarded(uint8_t *block) {
    const Header h = headerOf(block);
    uint8_t *start = block + h.size + pageSize() - h.mapped;
    unpoison(start, h.mapped - pageSize());
    ::munmap(start, h.mapped);
}

} // namespace

namespace fuzzmem {

long live() {
    return g_live;
}

uint32_t setLimit(uint32_t bytes) {
    return g_limit.exchange(bytes);
}

void failAt(unsigned n) {
    g_failIn = n;
    g_injected = false;
}

bool injected() {
    return g_injected;
}

Guarded::Guarded(size_t size) : data_(mapGuarded(size)), size_(size) {
    FUZZ_CHECK(data_ != nullptr);
}

Guarded::Guarded(const uint8_t *data, size_t size) : Guarded(size) {
    if (size != 0) std::memcpy(data_, data, size);
}

Guarded::~Guarded() {
    unmapGuarded(data_);
}

} // namespace fuzzmem

extern "C" void *memAlloc_rel(uint32_t size, uint32_t /*flags*/) {
    if (armedFailureDue()) {
        g_injected = true;
        return nullptr;
    }
    if (size > g_limit) return nullptr;
    uint8_t *block = mapGuarded(size);
    if (block == nullptr) return nullptr;
    std::memset(block, 0xA5, size); // nobody may rely on zeros
    ++g_live;
    return block;
}

extern "C" void memFree_rel(void *block) {
    if (block == nullptr) return;
    --g_live;
    unmapGuarded(static_cast<uint8_t *>(block));
}

extern "C" uint32_t memSize_rel(void *block) {
    return headerOf(static_cast<uint8_t *>(block)).size;
}
