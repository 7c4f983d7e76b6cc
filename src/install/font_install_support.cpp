#include "install/font_install_support.h"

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

Result<bool> remove_dir_if_empty(const fs::path& dir) {
  std::error_code ec;
  const fs::file_status entry = fs::symlink_status(dir, ec);
  if (fs::is_symlink(entry)) {
    // The link goes once the folder it names has no entry.
    if (!fs::is_directory(fs::status(dir, ec)) || !fs::is_empty(dir, ec) || ec) return false;
  } else if (!fs::is_directory(entry)) {
    return false;
  }
  // The folder itself goes only while it has no entry, whatever came into it
  // since the caller looked.
  if (fs::remove(dir, ec)) return true;
  if (!ec || ec == std::errc::directory_not_empty || ec == std::errc::file_exists ||
      ec == std::errc::no_such_file_or_directory) {
    return false;
  }
  return fail(os_error(ec));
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

bool is_blank(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace tallowick::install_support
