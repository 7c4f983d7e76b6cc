/*
 * Turns paths into display text and works out where one path lies relative to another, from their
 * spelling alone and without asking the file system. The prefix functions compare components as
 * written, so ".." counts there as an ordinary name, whereas lexically_below normalises both sides
 * first.
 */
#include "base/path_text.h"

#include "base/text.h"

namespace tallowick {

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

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
    // "a/b/" iterates as "a", "b" and an empty component; without this stop it would not match
    // "a/b/c".
    if (b->empty() && std::next(b) == base.end()) break;  // trailing separator of base
    // Returning at the end of `path` also keeps ++p from running past it.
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
    // Appending an empty component would add a trailing separator, so "a/b/c/" below "a/b" gives
    // "c".
    if (!p->empty()) rest /= *p;
  }
  return rest;
}

std::string relative_slash_path(const std::filesystem::path& base,
                                const std::filesystem::path& path) {
  return forward_slash_path(strip_path_prefix(path, base));
}

std::optional<std::filesystem::path> lexically_below(const std::filesystem::path& root,
                                                     const std::filesystem::path& path) {
  const std::filesystem::path base =
      (root.empty() ? std::filesystem::path(".") : root).lexically_normal();
  const std::filesystem::path normal = path.lexically_normal();
  if (base.is_absolute() != normal.is_absolute()) return std::nullopt;
  std::filesystem::path below = base == "." ? normal : normal.lexically_relative(base);
  // No relative form exists for root ".." and path "a", for example; an empty `path` under root
  // "." also ends here.
  if (below.empty()) return std::nullopt;
  for (const std::filesystem::path& part : below) {
    // "a/../b" under root "a" normalises to "b", whose relative form "../b" is refused here.
    if (part == "..") return std::nullopt;
  }
  return below;
}

}  // namespace tallowick
