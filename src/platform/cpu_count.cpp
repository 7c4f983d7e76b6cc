/*
 * Counts the processors this process may run on from its affinity mask, falling back to the
 * hardware thread count, and never gives 0.
 */
#include "platform/cpu_count.h"

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace tallowick {

std::size_t available_processor_count() {
#ifdef _WIN32
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    std::size_t count = 0;
    // Each step clears the lowest set bit: 1011, 1010, 1000, 0 counts 3.
    for (; process_mask != 0; process_mask &= process_mask - 1) ++count;
    return count;
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace tallowick
