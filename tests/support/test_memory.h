// test_memory.h - the memory manager that the tests link
// ----------------------------------------------------------------------------
// Counts live blocks, records every request's size and flags, can fail the
// N-th allocation, and fills new blocks with a non-zero pattern (even when
// the flags ask for zero-fill), so that no test passes because memory
// happened to be zero.
#ifndef DATLIB_TESTS_SUPPORT_TEST_MEMORY_H
#define DATLIB_TESTS_SUPPORT_TEST_MEMORY_H

#include <cstdint>
#include <vector>

namespace testmem {

inline constexpr unsigned char kFillByte = 0xA5;

struct Request {
    uint32_t size;
    uint32_t flags;
};

/* Forgets the requests and disarms failure injection; live blocks stay counted. */
void reset();
/* Number of blocks allocated and not yet freed. */
long live();
/* Every request since reset(), in order (failed ones included). */
const std::vector<Request> &requests();
/* Makes the n-th allocation after this call fail (1 = the next); 0 disarms. */
void failAt(unsigned n);
/* True when the armed failure has been injected. */
bool injected();
/* Number of frees since reset(). */
unsigned frees();

/* Scoped check: on destruction, no block allocated in the scope is left alive. */
class LeakCheck {
  public:
    LeakCheck();
    ~LeakCheck();
    long leaked() const;

  private:
    long before_;
};

} // namespace testmem

#endif
