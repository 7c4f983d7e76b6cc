#include "platform/canonical_path.h"

#include <stdlib.h>

#include <memory>
#include <string>

namespace tallowick {

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // The system call would read the path only up to a NUL and resolve another file.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(text.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(std::string(resolved.get()));
}

}  // namespace tallowick
