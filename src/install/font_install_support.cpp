#include "install/font_install_support.h"

#include <utf8proc.h>

#include <system_error>

#include "base/text.h"

namespace tallowick::install_support {
namespace fs = std::filesystem;

bool path_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

Status remove_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::remove(path, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return fail(os_error(ec));
  }
  return {};
}

Result<fs::path> canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return fail(os_error(ec));
  return resolved;
}

bool is_inside_dir(const fs::path& path, const fs::path& dir) {
  std::error_code ec;
  fs::path resolved_dir = fs::canonical(dir, ec);
  if (ec) return false;
  // The file itself may be gone; resolve what exists of it.
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto d = resolved_dir.begin();
  auto p = resolved.begin();
  for (; d != resolved_dir.end(); ++d, ++p) {
    if (p == resolved.end() || *p != *d) return false;
  }
  return p != resolved.end();
}

std::string display_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + i),
                              static_cast<utf8proc_ssize_t>(bytes.size() - i), &cp);
    if (n <= 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      // Skip the continuation bytes of the broken sequence as one replacement.
      while (i < bytes.size() && (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    out.append(bytes.substr(i, static_cast<size_t>(n)));
    i += static_cast<size_t>(n);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) { return utf8_valid(bytes); }

std::string_view trim_unicode_whitespace(std::string_view text) {
  return ::tallowick::trim_unicode_whitespace(text);
}

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

uint64_t fnv1a64(std::string_view bytes, uint64_t state) {
  for (unsigned char c : bytes) {
    state ^= c;
    state *= 0x100000001b3ULL;
  }
  return state;
}

}  // namespace tallowick::install_support
