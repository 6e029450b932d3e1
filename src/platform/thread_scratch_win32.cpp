// thread_scratch_win32.cpp - per-thread buffers in a fiber-local slot
// ----------------------------------------------------------------------------
// The slot's callback frees a thread's buffers when the thread ends. The slot
// is released when the module unloads, so that no thread of the host calls
// back into an unloaded DLL.

#include "platform/thread_scratch.h"

#include <windows.h>

#include <array>
#include <new>

namespace datlib {
namespace {

using Buffers = std::array<std::vector<uint8_t>, std::size_t(ScratchSlot::Count)>;

void WINAPI freeBuffers(void *buffers) {
    delete static_cast<Buffers *>(buffers);
}

struct Slot {
    DWORD index = FlsAlloc(freeBuffers);
    ~Slot() {
        if (index != FLS_OUT_OF_INDEXES) FlsFree(index);
    }
};

} // namespace

std::vector<uint8_t> &platThreadScratch(ScratchSlot slot) {
    static Slot fls;
    auto *buffers = static_cast<Buffers *>(FlsGetValue(fls.index));
    if (buffers == nullptr) {
        buffers = new Buffers;
        if (!FlsSetValue(fls.index, buffers)) {
            delete buffers;
            throw std::bad_alloc();
        }
    }
    return (*buffers)[std::size_t(slot)];
}

} // namespace datlib
