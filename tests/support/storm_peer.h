// storm_peer.h - the independent DCL implementation in Debian's libstorm,
// declared from the calling contract that our own engine follows
// ----------------------------------------------------------------------------
// Used only as a test oracle and a benchmark peer; the library never links it.
// Available when DATLIB_HAVE_STORM is defined.
#ifndef DATLIB_TESTS_SUPPORT_STORM_PEER_H
#define DATLIB_TESTS_SUPPORT_STORM_PEER_H

#include <cstdint>
#include <vector>

extern "C" {
typedef unsigned int (*StormReadFn)(char *buffer, unsigned int *size, void *param);
typedef void (*StormWriteFn)(char *buffer, unsigned int *size, void *param);
unsigned int explode(StormReadFn read, StormWriteFn write, char *workArea, void *param);
unsigned int implode(StormReadFn read, StormWriteFn write, char *workArea, void *param,
                     unsigned int *literalMode, unsigned int *dictSize);
}

namespace stormpeer {

// The peer's state is larger than these routines' 32-bit sizes (12596 and
// 36312) on a 64-bit build and overruns them: give it room.
inline constexpr unsigned kExplodeWork = 65536;
inline constexpr unsigned kImplodeWork = 65536;

/* Compresses 'in' with the peer; 'mode' 0 or 1, 'dict' 1024, 2048 or 4096. */
std::vector<uint8_t> implodeBuffer(const std::vector<uint8_t> &in, unsigned mode, unsigned dict);

/* Expands 'in' with the peer; *result gets the peer's result code. */
std::vector<uint8_t> explodeBuffer(const std::vector<uint8_t> &in, unsigned *result = nullptr);

} // namespace stormpeer

#endif
