// The machine's memory, for sizing what the program holds at once.
#pragma once

#include <cstdint>
#include <optional>

namespace tallowick {

// The physical memory installed, in bytes; none when the system does not say.
std::optional<uint64_t> physical_memory_bytes();

}  // namespace tallowick
