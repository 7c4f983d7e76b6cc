// The install metadata files of the managed install directory: one JSON record
// per install of one family by one project, named after its install key, and the
// machine-wide first-install record. These files are the only record of what
// tallowick has installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "install/animation_snapshots.h"

namespace tallowick {

inline constexpr std::string_view kInstallMetadataPrefix = ".tallowick-install-";
inline constexpr std::string_view kInstallMetadataSuffix = ".json";
inline constexpr std::string_view kFirstInstallFileName = "first-install.json";
inline constexpr std::string_view kLegacyFirstInstallStateFileName =
    ".tallowick-first-install-state.json";
inline constexpr std::string_view kLegacyMachineStateFileName = ".tallowick-machine-state.json";
inline constexpr std::string_view kTallowickVersion = "0.1.5";

// The record of one install; the fields in the order of the file's keys.
struct InstalledFontMetadata {
  std::string manifest_path;
  std::string font_name;
  std::string installed_ttf;
  std::string version;
  std::optional<std::string> project_id;
  std::optional<std::string> install_key;
  std::vector<InstalledAnimationSnapshot> animation_snapshots;
  bool operator==(const InstalledFontMetadata&) const = default;
};

// The terminal UI's lenient view: only these three keys are read.
struct InstalledFontMetadataRecord {
  std::string manifest_path;
  std::string installed_ttf;
  std::vector<InstalledAnimationSnapshotRecord> animation_snapshots;
  bool operator==(const InstalledFontMetadataRecord&) const = default;
};

// The doctor's lenient view: only `installed_ttf` is read.
struct InstallMetadataRaw {
  std::string installed_ttf;
  bool operator==(const InstallMetadataRaw&) const = default;
};

// The content of first-install.json; only its existence matters to the system.
struct FirstInstallState {
  uint32_t version = 1;
  JsonU128 first_install_recorded_unix_ms = 0;
  std::string recorded_by_cli_version = std::string(kTallowickVersion);
  bool operator==(const FirstInstallState&) const = default;
};

// family part + "_" + project part + "_" + 8 hex digits (FNV-1a of the family's
// bytes, low 32 bits). The family part is the family's slug or "tallowick"; the
// project part the project id's slug cut to 12 characters, or "project".
std::string install_key(std::string_view project_id, std::string_view family);

// managed dir / (".tallowick-install-" + install_key + ".json")
std::filesystem::path install_metadata_path(const std::filesystem::path& managed_dir,
                                            std::string_view project_id, std::string_view family);
// managed dir / (".tallowick-install-" + (slug of family, or "tallowick") + ".json")
std::filesystem::path legacy_metadata_path(const std::filesystem::path& managed_dir,
                                           std::string_view family);

// Whether a file name counts as install metadata: valid UTF-8, at least 19
// bytes, begins with ".tallowick-install-" and ends with ".json".
bool is_install_metadata_file_name(std::string_view name);

// The regular files (after following links) of the managed directory whose names
// count as install metadata, in listing order. Not a folder (gone meanwhile too): an
// empty list; an entry gone by the time it is looked at is passed over.
// Failures: "failed to read <dir>", "failed to read entry in <dir>".
Result<std::vector<std::filesystem::path>> list_install_metadata_paths(
    const std::filesystem::path& managed_dir);

// The pretty JSON of the record (two-space indentation, no final newline).
Result<std::string> serialize_installed_font_metadata(const InstalledFontMetadata& metadata);
Result<InstalledFontMetadata> deserialize_installed_font_metadata(std::string_view json);
Result<InstalledFontMetadataRecord> deserialize_installed_font_metadata_record(
    std::string_view json);
Result<InstallMetadataRaw> deserialize_install_metadata_raw(std::string_view json);

Result<std::string> serialize_first_install_state(const FirstInstallState& state);

// Removes the two legacy state files, then writes first-install.json when it is
// absent. True when this install is the user's first: no record existed and the
// caller found no working install. Call it under the install lock.
Result<bool> record_first_install(const std::filesystem::path& user_fonts,
                                  const std::filesystem::path& managed_dir,
                                  bool had_working_install);

}  // namespace tallowick
