// storm_peer.cpp - whole-buffer wrappers over the peer's callback interface

#ifdef DATLIB_HAVE_STORM
#include "support/storm_peer.h"

#include "support/bytes.h"

#include <algorithm>
#include <cstring>

namespace stormpeer {
namespace {

// Carries one whole-buffer call through the peer's callbacks. implodeBuffer() and explodeBuffer()
// pass an Io as the callback parameter; readCb() hands out input from 'pos' on, and writeCb()
// appends what the peer produces to 'out'.
struct Io {
    const std::vector<uint8_t> *in;
    std::size_t pos;
    std::vector<uint8_t> out;
};

// The count returned may be less than *size, and it is 0 once the input is used up.
unsigned int readCb(char *buffer, unsigned int *size, void *param) {
    auto *io = static_cast<Io *>(param);
    return testdata::takeBytes(*io->in, io->pos, buffer, *size);
}

void writeCb(char *buffer, unsigned int *size, void *param) {
    auto *io = static_cast<Io *>(param);
    io->out.insert(io->out.end(), buffer, buffer + *size);
}

} // namespace

std::vector<uint8_t> implodeBuffer(const std::vector<uint8_t> &in, unsigned mode, unsigned dict) {
    std::vector<char> work(kImplodeWork);
    Io io{&in, 0, {}};
    // The peer takes mode and dictionary size by pointer, so it gets the addresses of this
    // function's own copies.
    implode(readCb, writeCb, work.data(), &io, &mode, &dict);
    return io.out;
}

std::vector<uint8_t> explodeBuffer(const std::vector<uint8_t> &in, unsigned *result) {
    std::vector<char> work(kExplodeWork, 0);
    Io io{&in, 0, {}};
    const unsigned r = explode(readCb, writeCb, work.data(), &io);
    if (result) *result = r;
    return io.out;
}

} // namespace stormpeer
#endif
