// Questions about what tallowick has installed, answered from the install
// metadata files of the managed install directory (never from the operating
// system's registration). Files that cannot be read or parsed are skipped.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallowick {

struct InstalledFontListEntry {
  std::string installed_family;
  std::optional<std::string> project_id;  // null when absent
  std::string ttf_path;
  std::string manifest_path;
  std::vector<std::string> warnings;
  bool operator==(const InstalledFontListEntry&) const = default;
};

struct InstalledFontsReport {
  std::vector<InstalledFontListEntry> installed_fonts;
  std::vector<std::string> warnings;
  bool operator==(const InstalledFontsReport&) const = default;
};

// Component-wise path equality: both "/" and "\" separate, repeated separators
// and interior "." are dropped, names compare exactly (".." is not resolved).
bool paths_match(const std::filesystem::path& a, const std::filesystem::path& b);

// The `installed_ttf` of every readable metadata file, in listing order,
// duplicates kept. A missing managed directory gives an empty list.
Result<std::vector<std::filesystem::path>> list_installed_ttf_paths(
    const std::filesystem::path& managed_dir);

// The `installed_ttf` of the records of this project and family: the family is
// the qualified install family or the plain font name, and either the manifest
// path or the project id matches.
Result<std::vector<std::filesystem::path>> find_project_installed_ttfs(
    const std::filesystem::path& manifest_path, std::string_view font_name,
    const std::optional<std::string_view>& project_id);

// The metadata files whose `installed_ttf` is `ttf` (as written, or after
// canonicalising both). A missing managed directory fails with "failed to read <dir>".
Result<std::vector<std::filesystem::path>> find_project_install_targets(
    const std::filesystem::path& managed_dir, const std::filesystem::path& ttf);

// managed dir / installed_ttf_name(install_family_name(manifest, font name, qualify)).
Result<std::filesystem::path> legacy_installed_ttf_path(const std::filesystem::path& manifest_path,
                                                        std::string_view font_name, bool qualify);

// The fonts tallowick has installed, from the metadata files of the managed
// install directory, ordered by family, then by file. An unreadable or
// unparsable metadata file becomes a warning "<file>: <error>"; an entry whose
// installed font or project manifest is gone carries a warning saying so.
Result<InstalledFontsReport> installed_fonts_report();

}  // namespace tallowick
