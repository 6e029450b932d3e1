/*
 * datlib/memmgr.h - the memory-manager library beside datlib
 * ----------------------------------------------------------------------------
 * Every block that datlib hands to its host (a DatIndex and its entry table,
 * an item, a packed DIB) comes from memAlloc_rel() of this library, which the
 * host loads and links beside datlib (libmemmgr.so, memmgr.dll). The host
 * gives such blocks back through datUnloadFileIndex() or datUnloadItem(); it
 * may ask a block's size with memSize_rel().
 *
 * Plain C functions with the platform's C calling convention (cdecl on 32-bit
 * Windows).
 */
#ifndef DATLIB_MEMMGR_H
#define DATLIB_MEMMGR_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(MEMMGR_BUILDING)
#define MEMMGR_API __declspec(dllexport)
#else
#define MEMMGR_API
#endif
#define MEMMGR_CALL __cdecl
#else
#define MEMMGR_API __attribute__((visibility("default")))
#define MEMMGR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * memAlloc_rel() returns a block of 'size' bytes, or null. Bit 0x40 of
 * 'flags' asks for zero-filled bytes; datlib passes 66 on every call.
 */
MEMMGR_API void *MEMMGR_CALL memAlloc_rel(uint32_t size, uint32_t flags);

/* memFree_rel() frees a block of memAlloc_rel(). Null is ignored. */
MEMMGR_API void MEMMGR_CALL memFree_rel(void *block);

/* memSize_rel() returns the size that was asked for the block; 0 for null. */
MEMMGR_API uint32_t MEMMGR_CALL memSize_rel(void *block);

#ifdef __cplusplus
}
#endif

#endif /* DATLIB_MEMMGR_H */
