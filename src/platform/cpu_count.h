// How many processors this process may run on.
#pragma once

#include <cstddef>

namespace tallowick {

// The processors in this process's affinity mask (sched_getaffinity on Linux,
// the process affinity mask on Windows), so that taskset, cgroup cpusets and
// containers are respected; the machine's count when the mask cannot be read;
// at least 1.
std::size_t available_processor_count();

}  // namespace tallowick
