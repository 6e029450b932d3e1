/*
 * datlib.h - public interface of the archive library
 * ----------------------------------------------------------------------------
 * An archive is an index file (a 32-byte header and a table of 80-byte entries
 * sorted by name) and a data file holding each item's stored bytes. The host
 * finds items by name and gets them back decoded.
 *
 * Calling convention: every function is a plain C function with the platform's
 * C calling convention (cdecl on 32-bit Windows: the caller removes the
 * arguments). Nothing here throws, keeps a last-error value or logs.
 *
 * Ownership: every block that a function returns (a DatIndex with its entry
 * table, an item, a packed DIB) comes from the memory-manager library
 * (memAlloc_rel) and belongs to the caller, who hands it back through
 * datUnloadFileIndex() or datUnloadItem().
 *
 * Records are byte-exact images of the file formats: little-endian, 32-bit
 * integers, no padding.
 *
 * Threads: calls may run on several threads at once, decodes included (the
 * codecs keep their state per thread). A DatIndex is only read, so threads
 * may share one, but none may use it while datUnloadFileIndex() frees it.
 * Files are opened unshared: two calls opening the same file at the same
 * moment can make one of them fail with null or 0.
 */
#ifndef DATLIB_H
#define DATLIB_H

#include <stddef.h>
#include <stdint.h>

/*
 * DATLIB_API marks the six functions. On Windows a host importing them from
 * datlib.dll needs nothing; a program that links the library's objects
 * statically defines DATLIB_STATIC. On 32-bit x86 the functions realign the
 * stack on entry, because hosts built by older compilers call them with a
 * stack aligned to 4 bytes only.
 */
#if defined(_WIN32)
#if defined(DATLIB_BUILDING)
#define DATLIB_API __declspec(dllexport)
#elif defined(DATLIB_STATIC)
#define DATLIB_API
#else
#define DATLIB_API __declspec(dllimport)
#endif
#define DATLIB_CALL __cdecl
#else
#define DATLIB_API __attribute__((visibility("default")))
#define DATLIB_CALL
#endif
#if defined(DATLIB_BUILDING) && defined(__GNUC__) && defined(__i386__)
#undef DATLIB_API
#if defined(_WIN32)
#define DATLIB_API __declspec(dllexport) __attribute__((force_align_arg_pointer))
#else
#define DATLIB_API __attribute__((visibility("default"), force_align_arg_pointer))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The 32-byte header at the start of an index file. */
typedef struct IndexHeader {
    int32_t headerSize;    /* 0: holds 32; never tested */
    uint8_t reserved1[16]; /* 4: not read */
    int32_t entryCount;    /* 20: number of entries in the table */
    uint8_t reserved2[4];  /* 24: not read */
    uint32_t entries;      /* 28: stored value never used */
} IndexHeader;

/* One 80-byte directory entry; also the layout of the caller's info record. */
typedef struct DatEntry {
    char name[64];         /* 0: NUL-terminated, at most 63 characters */
    uint32_t codec;        /* 64: four ASCII characters, compared as one LE word */
    int32_t offset;        /* 68: first stored byte in the data file */
    uint32_t unpackedSize; /* 72: size once decoded */
    uint32_t packedSize;   /* 76: size of the stored bytes */
} DatEntry;

/*
 * DatIndex - the in-memory index handle returned by datLoadFileIndex().
 *
 * Its first 32 bytes have the IndexHeader layout, with headerSize at 0 and
 * entryCount at 20 as the file stores them. Where addresses are 32 bits wide
 * (the Windows DLL) the word at offset 28 is the address of the entry table
 * and the handle is exactly 32 bytes. Where addresses are wider, the word at
 * 28 keeps the address's low 32 bits for information only, and the full
 * address follows the header at offset 32 (the handle is then 40 bytes).
 * Code that uses the field 'entries' works unchanged on both.
 */
typedef struct DatIndex {
    int32_t headerSize;
    uint8_t reserved1[16];
    int32_t entryCount;
    uint8_t reserved2[4];
#if UINTPTR_MAX == 0xFFFFFFFFu
    DatEntry *entries; /* 28 */
#else
    uint32_t entriesLow; /* 28: low half of 'entries', not used */
    DatEntry *entries;   /* 32 */
#endif
} DatIndex;

/* The layouts are checked where the language has static assertions. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define DATLIB_STATIC_ASSERT(cond, what) static_assert(cond, what)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define DATLIB_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif
#ifdef DATLIB_STATIC_ASSERT
DATLIB_STATIC_ASSERT(sizeof(IndexHeader) == 32, "IndexHeader is 32 bytes");
DATLIB_STATIC_ASSERT(sizeof(DatEntry) == 80, "DatEntry is 80 bytes");
DATLIB_STATIC_ASSERT(offsetof(IndexHeader, entryCount) == 20, "entryCount at 20");
DATLIB_STATIC_ASSERT(offsetof(IndexHeader, entries) == 28, "entries at 28");
DATLIB_STATIC_ASSERT(offsetof(DatEntry, codec) == 64, "codec at 64");
DATLIB_STATIC_ASSERT(offsetof(DatEntry, offset) == 68, "offset at 68");
DATLIB_STATIC_ASSERT(offsetof(DatEntry, unpackedSize) == 72, "unpackedSize at 72");
DATLIB_STATIC_ASSERT(offsetof(DatEntry, packedSize) == 76, "packedSize at 76");
DATLIB_STATIC_ASSERT(offsetof(DatIndex, entryCount) == 20, "entryCount at 20");
#if UINTPTR_MAX == 0xFFFFFFFFu
DATLIB_STATIC_ASSERT(sizeof(DatIndex) == 32, "DatIndex is 32 bytes on 32-bit");
DATLIB_STATIC_ASSERT(offsetof(DatIndex, entries) == 28, "entries at 28");
#else
DATLIB_STATIC_ASSERT(offsetof(DatIndex, entries) == 32, "entries behind the header");
#endif
#undef DATLIB_STATIC_ASSERT
#endif

/*
 * datLoadFileIndex() reads the index file at 'indexPath' into a new DatIndex.
 * Returns null when the path is null or empty, the file cannot be opened or is
 * shorter than its header says, the entry count is negative or too large, or
 * memory runs out; nothing stays allocated then.
 */
DATLIB_API DatIndex *DATLIB_CALL datLoadFileIndex(const char *indexPath);

/* datUnloadFileIndex() frees a DatIndex and its entry table. Null is ignored. */
DATLIB_API void DATLIB_CALL datUnloadFileIndex(DatIndex *index);

/*
 * datGetItemInfo() looks 'itemName' up in 'index', or, when 'index' is null,
 * in the index file at 'indexPath'. 'dataPath' must be a non-empty string but
 * is not opened. On a hit copies the entry (offset included) into 'info' when
 * it is not null and returns 1; otherwise returns 0 and leaves 'info' alone.
 */
DATLIB_API int32_t DATLIB_CALL datGetItemInfo(const char *indexPath, const char *dataPath,
                                              const char *itemName, const DatIndex *index,
                                              DatEntry *info);

/*
 * datLoadItem() loads an item's contents, decoded by its codec: "ADPC" as
 * 16-bit PCM, "PKZP" expanded, every other code as stored. On success copies
 * the entry into 'info' with offset set to 0. Returns null on failure, with
 * 'info' unwritten. Free the result with datUnloadItem().
 *
 * The block can be longer than the item (memSize_rel() gives the block's
 * size): "PKZP" gives unpackedSize bytes of data in a block of
 * unpackedSize + 32, "ADPC" unpackedSize bytes of samples in a block of
 * unpackedSize + 4008, and any other code the packedSize stored bytes.
 */
DATLIB_API void *DATLIB_CALL datLoadItem(const char *indexPath, const char *dataPath,
                                         const char *itemName, const DatIndex *index,
                                         DatEntry *info);

/* datUnloadItem() frees what datLoadItem() or datLoadBitmap() returned. Null is ignored. */
DATLIB_API void DATLIB_CALL datUnloadItem(void *item);

/*
 * datLoadBitmap() loads an item as datLoadItem() does; when it begins with
 * "BM" it comes back as a packed DIB (BITMAPINFOHEADER, colour table, bits,
 * with no file header; its length follows from the header), otherwise as
 * loaded. 'info' receives the stored item's entry, as from datLoadItem(), not
 * a description of the DIB. Free the result with datUnloadItem(). Null on
 * failure: when the item cannot be loaded, with 'info' unwritten; when it
 * loaded but cannot be converted (a header of another size, or a file image
 * that holds less than its headers say), with 'info' holding the entry as
 * datLoadItem() copies it, and the item freed.
 */
DATLIB_API void *DATLIB_CALL datLoadBitmap(const char *indexPath, const char *dataPath,
                                           const char *itemName, const DatIndex *index,
                                           DatEntry *info);

#ifdef __cplusplus
}
#endif

#endif /* DATLIB_H */
