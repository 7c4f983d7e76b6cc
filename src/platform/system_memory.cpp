/*
 * Asks the system for its memory total: one call on Windows, page count times page size elsewhere.
 */
#include "platform/system_memory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tallowick {

std::optional<uint64_t> physical_memory_bytes() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is set beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
  return static_cast<uint64_t>(status.ullTotalPhys);
#else
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  // Widened before multiplying: with a 32-bit long, 2097152 pages of 4096 bytes (8 GiB) would
  // overflow.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
#endif
}

}  // namespace tallowick
