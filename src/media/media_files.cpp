/*
 * Finds a file name's extension from its text alone and tests it against a wanted one.
 */
#include "media/media_files.h"

#include "base/text.h"

namespace tallowick {

std::optional<std::string> file_name_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  // "a." gives an empty extension, not none.
  return name.substr(dot + 1);
}

bool has_extension(const std::filesystem::path& path, std::string_view lowered) {
  const auto ext = file_name_extension(path);
  // Only the file's side is lowered, so "PNG" as `lowered` never matches.
  return ext && utf8_valid(*ext) && ascii_lower(*ext) == lowered;
}

}  // namespace tallowick
