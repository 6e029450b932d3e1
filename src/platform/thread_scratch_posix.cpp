// thread_scratch_posix.cpp - per-thread buffers as thread_local objects
// ----------------------------------------------------------------------------

#include "platform/thread_scratch.h"

#include <array>

namespace datlib {

std::vector<uint8_t> &platThreadScratch(ScratchSlot slot) {
    thread_local std::array<std::vector<uint8_t>, std::size_t(ScratchSlot::Count)> buffers;
    return buffers[std::size_t(slot)];
}

} // namespace datlib
