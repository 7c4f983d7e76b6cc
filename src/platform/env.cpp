/*
 * Wraps the C environment calls and the process id, and picks the host platform at compile time.
 */
#include "platform/env.h"

#include <stdlib.h>
#include <unistd.h>

namespace tallowick {

std::optional<std::string> env_var(const std::string& name) {
  const char* value = ::getenv(name.c_str());
  // Only an unset variable gives nullopt; one set to nothing gives an empty string. The value is
  // copied out because a later setenv may invalidate the pointer.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_env_var(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void remove_env_var(const std::string& name) { ::unsetenv(name.c_str()); }

uint64_t current_process_id() { return static_cast<uint64_t>(::getpid()); }

Platform host_platform() {
#if defined(_WIN32)
  return Platform::Windows;
#elif defined(__APPLE__)
  return Platform::MacOs;
#else
  return Platform::Linux;
#endif
}

}  // namespace tallowick
