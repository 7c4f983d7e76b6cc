// Installing a built TrueType font for the current user: copied into the managed
// install directory under a name that never overwrites different content,
// registered with the operating system, recorded in an install metadata file,
// the file of this project's previous install of the family retired, the
// fontconfig file rewritten and the font cache refreshed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/env.h"

namespace tallowick {

struct FontInstallResult {
  // The managed install directory, as joined from the user fonts folder.
  std::filesystem::path install_dir;
  // The installed TrueType file in the managed install directory.
  std::filesystem::path installed_ttf;
  // Older TrueType files of this install that were unregistered and deleted (0-2).
  uint64_t replaced_previous_ttf_count = 0;
  // True when this was the first install recorded for this user.
  bool first_install = false;
  Platform platform = Platform::Linux;
  bool operator==(const FontInstallResult&) const = default;
};

// Installs the built font `built_ttf` of the project whose manifest is
// `manifest_path` under the installed family `family` (from install_family_name
// with qualify set). Runs under the install lock. `platform` selects the
// registration and the cache refresh; callers leave it to the host's.
Result<FontInstallResult> install_font(const std::filesystem::path& manifest_path,
                                       std::string_view family, std::string_view project_id,
                                       const std::filesystem::path& built_ttf, uint64_t glyph_count,
                                       Platform platform = host_platform());

// The family under which a project's font is installed. Without qualify the font
// name unchanged; with it the project folder's slug joined to the trimmed font
// name ("demo-Icons"), the trimmed font name alone when its slug equals the
// folder's, or the folder slug for a blank font name. Fails with "failed to
// resolve <manifest path>" when the project folder cannot be canonicalised.
Result<std::string> install_family_name(const std::filesystem::path& manifest_path,
                                        std::string_view font_name, bool qualify);

// The slug of the family, or "tallowick" when that is empty.
std::string managed_ttf_stem(std::string_view family);
// managed_ttf_stem(family) + ".ttf"
std::string installed_ttf_name(std::string_view family);

// FNV-1a 64 of the project id, one zero byte and the font bytes, as 16 lower-case
// hexadecimal digits.
std::string install_content_hash(std::string_view project_id, std::string_view ttf_bytes);

// Where the bytes are or must be stored: the first of stem + ".ttf" and stem + "_"
// + 2, 4, ... 12 hash digits + ".ttf" that is absent or already holds these bytes.
// Fails with "blocked install for <path>: expected file path but found non-file"
// or "hash collision while installing immutable artifact for <stem>".
Result<std::filesystem::path> install_immutable_artifact(const std::filesystem::path& managed_dir,
                                                         std::string_view project_id,
                                                         std::string_view family,
                                                         std::string_view ttf_bytes);

}  // namespace tallowick
