/* public_headers.cpp - the installed headers compile as C++ of every standard */
#include "datlib.h"
#include "datlib/memmgr.h"

/* Something of each header, so that nothing is left unparsed. */
size_t datlibHeaderProbe(void) {
    DatIndex index;
    index.entries = 0;
    return sizeof index + sizeof(DatEntry) + (size_t)(memSize_rel(index.entries) & 1u);
}
