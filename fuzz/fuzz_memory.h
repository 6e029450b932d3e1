// fuzz_memory.h - the fuzz targets' memory manager: live blocks, a size
// limit and failure injection
// ----------------------------------------------------------------------------
// fuzz_memory.cpp implements memAlloc_rel, memFree_rel and memSize_rel with
// plain malloc at the exact size. Requests above the limit fail the way a
// real manager's do (null), so that sizes read from the input cannot drive
// the process out of memory; the armed failure fails one chosen request.
#ifndef DATLIB_FUZZ_FUZZ_MEMORY_H
#define DATLIB_FUZZ_FUZZ_MEMORY_H

#include <cstdint>

namespace fuzzmem {

/* Blocks allocated and not yet freed. */
long live();

/* Requests of more than 'bytes' fail; returns the old limit (default 256 MiB). */
uint32_t setLimit(uint32_t bytes);

/* Fails the n-th allocation from now (1 = the next); 0 disarms. */
void failAt(unsigned n);

/* True when the armed failure has been injected since the last failAt(). */
bool injected();

} // namespace fuzzmem

#endif
