// fuzz_memory.h - the fuzz targets' memory manager: live blocks, a size
// limit, failure injection and guard pages
// ----------------------------------------------------------------------------
// fuzz_memory.cpp implements memAlloc_rel, memFree_rel and memSize_rel. Each
// block ends flush against an unmapped page, so a read or write one byte past
// its end faults at once, with or without a sanitizer. Requests above the
// limit fail the way a real manager's do (null), so that sizes read from the
// input cannot drive the process out of memory; the armed failure fails one
// chosen request.
#ifndef DATLIB_FUZZ_FUZZ_MEMORY_H
#define DATLIB_FUZZ_FUZZ_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace fuzzmem {

/* Blocks allocated and not yet freed. */
long live();

/* Requests of more than 'bytes' fail; returns the old limit (default 256 MiB). */
uint32_t setLimit(uint32_t bytes);

/* Fails the n-th allocation from now (1 = the next); 0 disarms. */
void failAt(unsigned n);

/* True when the armed failure has been injected since the last failAt(). */
bool injected();

/*
 * 'size' bytes ending flush against an unmapped page, and (under
 * AddressSanitizer) with the bytes in front of them poisoned: for a target's
 * input copy, work areas and exact-size buffers.
 */
class Guarded {
  public:
    explicit Guarded(size_t size);
    Guarded(const uint8_t *data, size_t size); // a copy of data
    ~Guarded();
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;

    uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    std::span<const uint8_t> bytes() const { return {data_, size_}; }

  private:
    uint8_t *data_;
    size_t size_;
};

} // namespace fuzzmem

#endif
