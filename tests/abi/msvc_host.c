/*
 * msvc_host.c - a host in MSVC's ABI, linked by an MSVC-style linker against
 * datlib.lib and memmgr.lib alone: no C runtime, so every call it makes goes
 * through the two import libraries (and kernel32 to exit).
 */
#include "datlib.h"
#include "datlib/memmgr.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void __cdecl hostEntry(void) {
    unsigned int code = 1;
    DatIndex *index = datLoadFileIndex(DEMO_INDEX);
    if (index != 0 && index->entryCount == 305) {
        DatEntry info;
        void *item = datLoadItem(0, DEMO_DATA, "BIN\\NOISE.BIN", index, &info);
        if (item != 0 && memSize_rel(item) == info.packedSize && info.offset == 0) code = 0;
        datUnloadItem(item);
    }
    datUnloadFileIndex(index);
    ExitProcess(code);
}
