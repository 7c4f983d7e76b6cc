#include "base/path_text.h"

#include <utf8proc.h>

namespace tallowick {

std::string display_path(const std::filesystem::path& path) {
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(raw.data());
  utf8proc_ssize_t i = 0;
  const auto n = static_cast<utf8proc_ssize_t>(raw.size());
  while (i < n) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(bytes + i, n - i, &cp);
    if (len <= 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(raw, static_cast<size_t>(i), static_cast<size_t>(len));
    i += len;
  }
  return out;
}

std::string forward_slash_path(const std::filesystem::path& path) {
  std::string text = display_path(path);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator of base
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

std::filesystem::path strip_path_prefix(const std::filesystem::path& path,
                                        const std::filesystem::path& base) {
  if (!path_starts_with(path, base)) return path;
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty() && std::next(b) == base.end()) break;
    ++p;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

std::string relative_slash_path(const std::filesystem::path& base,
                                const std::filesystem::path& path) {
  return forward_slash_path(strip_path_prefix(path, base));
}

}  // namespace tallowick
