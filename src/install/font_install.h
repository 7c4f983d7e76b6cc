// Installing a built TrueType font for the current user: copied into the managed
// install directory under a name that never overwrites different content,
// registered with the operating system, recorded in an install metadata file,
// the file of this project's previous install of the family retired, the
// fontconfig file rewritten and the font cache refreshed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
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

// The code points a project keeps (every one its glyph lock holds) and the
// first code point its manifest asks for.
struct KeptCodepoints {
  uint32_t codepoint_start = 0;
  std::set<uint32_t> codepoints;
};

// What the caller of an install of a font it has just built adds to it.
struct BuiltFontInstall {
  // When given (and not empty), the install makes sure, under the install
  // lock and before it copies anything, that the Unicode registry holds these
  // code points for the project: an uninstall of every font, which takes the
  // registry along, may have run since the build reserved them. They are
  // registered again where the registry has no entry for the project, as a
  // build registers them (see reserve_unicode_range); when the registry has
  // given them to another project, or holds the project elsewhere, nothing is
  // installed:
  //   "font not installed: the code points of project " + id + " cannot be
  //    registered to it; rebuild it with `--force-remap` to move it to a free
  //    range, then install it"   (over the reservation's failure, when the
  //    range is unavailable)
  //   "font not installed: failed to register the code points of project " +
  //    id   (over any other failure: the registry's lock, its file)
  std::optional<KeptCodepoints> kept;
  // Called under the install lock right before the built font is read; its
  // failure ends the install before anything is copied.
  std::function<Status()> before_read;
  // Called once the font is copied and its metadata written, before the older
  // files are retired and the font cache refreshed: what the caller held for
  // the copy it may let go there.
  std::function<void()> recorded;
  // Where the project's manifest (and the glyph map beside it) is read for
  // the animations the install records: the project folder the caller holds,
  // reached wherever it is now. Empty: the manifest's path itself.
  std::filesystem::path read_manifest_at;
};

// Installs the built font `built_ttf` of the project whose manifest is
// `manifest_path` under the installed family `family` (from install_family_name
// with qualify set). Runs under the install lock (and takes the registry lock
// inside it, for `built.kept`). `platform` selects the registration and the
// cache refresh; callers leave it to the host's. An install that fails before
// its metadata is written (the manifest gone, among others) unregisters and
// removes the font file it copied.
Result<FontInstallResult> install_font(const std::filesystem::path& manifest_path,
                                       std::string_view family, std::string_view project_id,
                                       const std::filesystem::path& built_ttf, uint64_t glyph_count,
                                       Platform platform = host_platform(),
                                       const BuiltFontInstall& built = {});

// Fails unless the font's table directory and every table it lists lie within
// the file: "built font <path> is incomplete: " and what does not fit. Catches a
// truncated file before it is installed.
Status check_font_tables_fit(const std::filesystem::path& path, std::string_view bytes);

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
