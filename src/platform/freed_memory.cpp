#include "platform/freed_memory.h"

#if defined(__linux__)
#include <malloc.h>
#endif

#include <atomic>

namespace tallowick {

void give_freed_memory_back() noexcept {
  // Under AddressSanitizer the C library's allocator is not the one in use:
  // its pools were never set up, and trimming them reads nothing valid.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
  static std::atomic<bool> thresholds_fixed{false};
  if (!thresholds_fixed.exchange(true)) {
    // A fixed threshold also stops the raise. The free memory kept at the top
    // of a pool stays as the raise would leave it, so that the small pictures
    // drawn beside do not take theirs from the system anew each time.
    constexpr int kLargeBlockBytes = 16 << 20;
    constexpr int kKeptAtTopBytes = 64 << 20;
    (void)::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    (void)::mallopt(M_TRIM_THRESHOLD, kKeptAtTopBytes);
  }
  (void)::malloc_trim(0);
#endif
}

}  // namespace tallowick
