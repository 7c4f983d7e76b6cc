#include "platform/random.h"

namespace tallowick {

std::random_device system_random_device() {
#ifdef _WIN32
  return std::random_device();  // rand_s, the system's source
#else
  return std::random_device("/dev/urandom");
#endif
}

}  // namespace tallowick
