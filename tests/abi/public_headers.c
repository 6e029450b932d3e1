/* public_headers.c - the installed headers compile as the C a host is written in */
#include "datlib.h"
#include "datlib/memmgr.h"

/* Something of each header, so that nothing is left unparsed. */
size_t datlibHeaderProbe(void) {
    DatIndex index;
    index.entries = 0;
    return sizeof index + sizeof(DatEntry) + (size_t)(memSize_rel(index.entries) & 1u);
}
