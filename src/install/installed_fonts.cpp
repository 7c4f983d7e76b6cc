#include "install/installed_fonts.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "base/path_text.h"
#include "install/font_install_support.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

bool is_regular_file_at(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The next name of `text` from `i` on (up to a separator), moving `i` past it.
std::string take_name(const std::string& text, size_t& i) {
  size_t start = i;
  while (i < text.size() && !is_separator(text[i])) ++i;
  return text.substr(start, i - start);
}

// The prefix of a path, written with backslashes: a drive (C:), a share
// (\\server\share), or a verbatim or device form (\\?\C:, \\?\UNC\server\share,
// \\.\COM1). Empty when the path has none; `i` moves past it.
std::string take_prefix(const std::string& text, size_t& i) {
  if (text.size() >= 2 && text[1] == ':' && std::isalpha(static_cast<unsigned char>(text[0]))) {
    i = 2;
    return text.substr(0, 2);
  }
  // Only the Windows spelling starts a share: on POSIX "//a" is the root and a name.
  if (text.size() < 3 || text[0] != '\\' || text[1] != '\\' || is_separator(text[2])) {
    return {};
  }
  size_t at = 2;
  std::string first = take_name(text, at);
  std::string prefix = "\\\\" + first;
  int names_left = 1;  // the share after the server, or the volume after ? or .
  if (first == "?" || first == ".") {
    size_t peek = at + 1;
    if (at < text.size() && take_name(text, peek) == "UNC") names_left = 3;
  }
  for (; names_left > 0 && at < text.size(); --names_left) {
    ++at;  // the separator
    prefix += '\\';
    prefix += take_name(text, at);
  }
  i = at;
  return prefix;
}

// The components of a path for comparison: an optional prefix, a root marker,
// then the names. "." is dropped except as the first component of a relative
// path ("./a" is not "a"); ".." is kept as a name.
std::vector<std::string> path_components(const fs::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> parts;
  size_t i = 0;
  std::string prefix = take_prefix(text, i);
  if (!prefix.empty()) parts.push_back(prefix);
  bool rooted = i < text.size() && is_separator(text[i]);
  if (rooted) parts.emplace_back("/");
  bool first = prefix.empty() && !rooted;
  while (i < text.size()) {
    if (is_separator(text[i])) {
      ++i;
      continue;
    }
    std::string name = take_name(text, i);
    if (name != "." || (first && parts.empty())) parts.push_back(std::move(name));
    first = false;
  }
  return parts;
}

// Reads and parses one metadata file; nullopt when either fails.
std::optional<InstalledFontMetadata> read_metadata(const fs::path& path) {
  auto bytes = read_file_bytes(path, kStateFileSizeLimit);
  if (!bytes) return std::nullopt;
  auto record = deserialize_installed_font_metadata(*bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// The metadata files of a folder that must be listable; unlike
// list_install_metadata_paths a missing folder is an error here.
Result<std::vector<fs::path>> list_metadata_strict(const fs::path& managed_dir) {
  std::error_code ec;
  fs::directory_iterator it(managed_dir, ec);
  if (ec) return fail(context_failed_to_read_dir(os_error(ec), managed_dir));
  return list_install_metadata_paths(managed_dir);
}

}  // namespace

bool paths_match(const fs::path& a, const fs::path& b) {
  return path_components(a) == path_components(b);
}

Result<std::vector<fs::path>> list_installed_ttf_paths(const fs::path& managed_dir) {
  std::vector<fs::path> out;
  for (const auto& path : TRY(list_install_metadata_paths(managed_dir))) {
    if (auto record = read_metadata(path)) out.emplace_back(record->installed_ttf);
  }
  return out;
}

Result<std::vector<fs::path>> find_project_installed_ttfs(
    const fs::path& manifest_path, std::string_view font_name,
    const std::optional<std::string_view>& project_id) {
  fs::path managed_dir = TRY(managed_install_dir());
  std::vector<fs::path> out;
  if (!install_support::path_exists(managed_dir)) return out;
  std::error_code ec;
  fs::path canonical_manifest = fs::canonical(manifest_path, ec);
  bool manifest_resolved = !ec;
  std::string family = TRY(install_family_name(manifest_path, font_name, true));
  std::string manifest_text = display_path(manifest_path);
  for (const auto& path : TRY(list_metadata_strict(managed_dir))) {
    auto record = read_metadata(path);
    if (!record) continue;
    bool manifest_match = false;
    if (manifest_resolved) {
      fs::path recorded = fs::canonical(fs::path(record->manifest_path), ec);
      manifest_match = !ec && paths_match(recorded, canonical_manifest);
    }
    if (!manifest_match) manifest_match = record->manifest_path == manifest_text;
    bool project_match = project_id && record->project_id && *record->project_id == *project_id;
    bool family_match = record->font_name == family || record->font_name == font_name;
    if (family_match && (manifest_match || project_match)) out.emplace_back(record->installed_ttf);
  }
  return out;
}

Result<std::vector<fs::path>> find_project_install_targets(const fs::path& managed_dir,
                                                           const fs::path& ttf) {
  std::error_code ec;
  fs::path canonical_ttf = fs::canonical(ttf, ec);
  bool ttf_resolved = !ec;
  std::vector<fs::path> out;
  for (const auto& path : TRY(list_metadata_strict(managed_dir))) {
    auto record = read_metadata(path);
    if (!record) continue;
    fs::path recorded(record->installed_ttf);
    bool target = paths_match(recorded, ttf);
    if (!target && ttf_resolved) {
      fs::path canonical_recorded = fs::canonical(recorded, ec);
      target = !ec && paths_match(canonical_recorded, canonical_ttf);
    }
    if (target) out.push_back(path);
  }
  return out;
}

Result<fs::path> legacy_installed_ttf_path(const fs::path& manifest_path,
                                           std::string_view font_name, bool qualify) {
  fs::path managed_dir = TRY(managed_install_dir());
  std::string family = TRY(install_family_name(manifest_path, font_name, qualify));
  return managed_dir / installed_ttf_name(family);
}

Result<InstalledFontsReport> installed_fonts_report() {
  std::filesystem::path managed = managed_install_dir(TRY(user_fonts_dir()));
  std::vector<std::filesystem::path> files = TRY(list_install_metadata_paths(managed));
  InstalledFontsReport report;
  for (const auto& file : files) {
    auto text = read_file_bytes(file, kStateFileSizeLimit);
    if (!text) {
      report.warnings.push_back(display_path(file) + ": " + text.error().full_text());
      continue;
    }
    auto metadata = deserialize_installed_font_metadata(*text);
    if (!metadata) {
      report.warnings.push_back(display_path(file) + ": " + metadata.error().full_text());
      continue;
    }
    InstalledFontListEntry entry{metadata->font_name,
                                 metadata->project_id,
                                 metadata->installed_ttf,
                                 metadata->manifest_path,
                                 {}};
    if (!is_regular_file_at(metadata->installed_ttf)) {
      entry.warnings.push_back("installed artifact is missing");
    }
    if (!is_regular_file_at(metadata->manifest_path)) {
      entry.warnings.push_back("project manifest is missing");
    }
    report.installed_fonts.push_back(std::move(entry));
  }
  std::stable_sort(report.installed_fonts.begin(), report.installed_fonts.end(),
                   [](const InstalledFontListEntry& a, const InstalledFontListEntry& b) {
                     if (a.installed_family != b.installed_family) {
                       return a.installed_family < b.installed_family;
                     }
                     return a.ttf_path < b.ttf_path;
                   });
  return report;
}

}  // namespace tallowick
