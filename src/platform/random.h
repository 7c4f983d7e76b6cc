// The operating system's random source.
#pragma once

#include <random>

namespace tallowick {

// A device drawing from the operating system's random source. The library's
// default device may use a processor instruction instead, so the source is
// named where it can be. Throws as std::random_device does when the source is
// missing.
std::random_device system_random_device();

}  // namespace tallowick
