/*
 * host.c - a small host program of the archive library, in C
 * ----------------------------------------------------------------------------
 * host INDEX DATA: loads the index once, walks its entry table, loads every
 * item and tells how many of the returned bytes are the item's data. Items
 * that are BMP files are loaded once more as packed DIBs.
 *
 * Build against an installed library:
 *   cc host.c $(pkg-config --cflags --libs datlib) \
 *      -Wl,-rpath,$(pkg-config --variable=libdir datlib)
 */
#include <datlib.h>
#include <datlib/memmgr.h>

#include <stdio.h>
#include <string.h>

/* The codec word of a four-character code, as the entry stores it. */
#define CODEC(a, b, c, d)                                                                          \
    ((uint32_t)(a) | ((uint32_t)(b) << 8) | ((uint32_t)(c) << 16) | ((uint32_t)(d) << 24))

static uint32_t le32(const unsigned char *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Bytes of a packed DIB: header, colour table and pixel rows, from its header. */
static uint32_t dibLength(const unsigned char *dib) {
    const uint32_t headerSize = le32(dib);
    const int32_t width = (int32_t)le32(dib + 4);
    const int32_t height = (int32_t)le32(dib + 8);
    const uint32_t bits = (uint32_t)dib[14] | ((uint32_t)dib[15] << 8);
    const uint32_t used = le32(dib + 32);
    const uint32_t colours = used != 0 ? used : (bits <= 8 ? 1u << bits : 0);
    const uint32_t stride = ((uint32_t)width * bits + 31) / 32 * 4;
    const uint32_t rows = (uint32_t)(height < 0 ? -height : height);
    return headerSize + 4 * colours + stride * rows;
}

int main(int argc, char **argv) {
    DatIndex *index;
    int32_t i;
    if (argc != 3) {
        fprintf(stderr, "usage: host INDEX DATA\n");
        return 2;
    }
    index = datLoadFileIndex(argv[1]);
    if (index == NULL) {
        fprintf(stderr, "host: cannot load %s\n", argv[1]);
        return 1;
    }
    for (i = 0; i < index->entryCount; ++i) {
        const DatEntry *entry = &index->entries[i];
        DatEntry info;
        uint32_t length;
        unsigned char *item = datLoadItem(NULL, argv[2], entry->name, index, &info);
        if (item == NULL) {
            printf("%s: not loaded\n", entry->name);
            continue;
        }
        /* Decoded items keep a tail of work space behind the data. */
        length = info.codec == CODEC('P', 'K', 'Z', 'P') || info.codec == CODEC('A', 'D', 'P', 'C')
                     ? info.unpackedSize
                     : info.packedSize;
        printf("%s: %lu bytes of data in a block of %lu\n", entry->name, (unsigned long)length,
               (unsigned long)memSize_rel(item));
        if (length >= 2 && memcmp(item, "BM", 2) == 0) {
            unsigned char *dib = datLoadBitmap(NULL, argv[2], entry->name, index, &info);
            if (dib != NULL && memcmp(dib, "BM", 2) != 0)
                printf("%s: DIB %ld x %ld, %lu bytes\n", entry->name, (long)le32(dib + 4),
                       (long)le32(dib + 8), (unsigned long)dibLength(dib));
            datUnloadItem(dib);
        }
        datUnloadItem(item);
    }
    datUnloadFileIndex(index);
    return 0;
}
