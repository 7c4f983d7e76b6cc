#include "font_build/glyph_naming.h"

#include <cstdint>

#include "base/text.h"

namespace tallowick {

std::string sanitize_identifier(std::string_view text) {
  std::string out;
  bool in_separator = false;
  for (const char ch : text) {
    const bool lower = ch >= 'a' && ch <= 'z';
    const bool upper = ch >= 'A' && ch <= 'Z';
    const bool digit = ch >= '0' && ch <= '9';
    if (lower || upper || digit) {
      if (in_separator) out.push_back('_');
      in_separator = false;
      out.push_back(ascii_lower(ch));
    } else {
      // Any other byte (a non-ASCII letter is several bytes) belongs to a
      // separator run; a run at the start writes nothing, one at the end is
      // never flushed, which drops leading and trailing underscores.
      in_separator = !out.empty();
    }
  }
  return out;
}

std::string unique_glyph_name(std::string_view name, UsedNames& used) {
  std::string base = sanitize_identifier(name);
  if (base.empty()) base = "glyph";
  if (used.insert(base).second) return base;
  for (uint32_t n = 2;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (used.insert(candidate).second) return candidate;
    if (n == UINT32_MAX) break;
  }
  // Four billion names in one build cannot happen; keep the function total.
  return base;
}

std::string glyph_name_from_path(const std::filesystem::path& path, UsedNames& used) {
  std::string base = "glyph";
  if (path.has_filename()) {
    const std::string stem = path.stem().string();
    if (utf8_valid(stem)) {
      base = sanitize_identifier(stem);
      if (base.empty()) base = "glyph";
    }
  }
  return unique_glyph_name(base, used);
}

std::string font_file_stem(std::string_view font_name) {
  std::string stem = sanitize_identifier(font_name);
  return stem.empty() ? "tallowick" : stem;
}

}  // namespace tallowick
