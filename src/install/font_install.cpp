#include "install/font_install.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include "base/fnv1a.h"
#include "base/path_text.h"
#include "base/text.h"
#include "install/animation_snapshots.h"
#include "install/font_install_support.h"
#include "install/font_registration.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "install/installed_fonts.h"
#include "install/range_reservation.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"
#include "platform/lock_file.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;
using install_support::is_plain_file;
using install_support::path_exists;

namespace {

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(context_failed_to_create_dir(os_error(ec), dir));
  return {};
}

// Whether some readable metadata file holds a record whose installed_ttf is a
// regular file: an install that already works for this user.
Result<bool> has_working_install(const fs::path& managed_dir) {
  std::error_code ec;
  if (!fs::is_directory(managed_dir, ec)) return false;
  for (const auto& path : TRY(list_install_metadata_paths(managed_dir))) {
    auto bytes = read_file_bytes(path);
    if (!bytes) continue;
    auto record = deserialize_installed_font_metadata(*bytes);
    if (!record) continue;
    if (is_plain_file(fs::path(record->installed_ttf))) return true;
  }
  return false;
}

bool same_file(const fs::path& a, const fs::path& b) {
  if (paths_match(a, b)) return true;
  std::error_code ec1, ec2;
  fs::path ca = fs::canonical(a, ec1);
  fs::path cb = fs::canonical(b, ec2);
  return !ec1 && !ec2 && paths_match(ca, cb);
}

// The TrueType files that other installs' metadata still names (all records but
// this install's own and its legacy one). Unreadable files are skipped.
Result<std::vector<fs::path>> files_named_by_other_installs(const fs::path& managed_dir,
                                                            const fs::path& own_metadata,
                                                            const fs::path& legacy_metadata) {
  std::vector<fs::path> named;
  for (const auto& path : TRY(list_install_metadata_paths(managed_dir))) {
    if (paths_match(path, own_metadata) || paths_match(path, legacy_metadata)) continue;
    auto bytes = read_file_bytes(path);
    if (!bytes) continue;
    auto record = deserialize_installed_font_metadata(*bytes);
    if (!record) continue;
    named.emplace_back(record->installed_ttf);
  }
  return named;
}

// Unregisters and deletes an older file of this install, unless it lies outside
// the managed directory or another install still uses it. True when it was removed.
Result<bool> retire_file(const fs::path& file, const fs::path& managed_dir,
                         const std::vector<fs::path>& still_named, Platform platform) {
  if (!is_plain_file(file)) return false;
  if (!install_support::is_inside_dir(file, managed_dir)) return false;
  for (const auto& other : still_named) {
    if (same_file(other, file)) return false;
  }
  TRY(unregister_font(file, platform));
  TRY_WRAP(install_support::remove_file(file), context_failed_to_remove_path, file);
  return true;
}

// The font file an install copied into the managed directory: unregistered and
// removed again when dropped, unless the install recorded it first, so that an
// install failing half way leaves no font that no install metadata names.
// Failures of the removal are ignored; the error that stopped the install is
// the one reported.
class CopiedFont {
 public:
  CopiedFont(fs::path path, Platform platform) : path_(std::move(path)), platform_(platform) {}
  ~CopiedFont() {
    if (path_.empty()) return;
    (void)unregister_font(path_, platform_);
    (void)install_support::remove_file(path_);
  }
  CopiedFont(const CopiedFont&) = delete;
  CopiedFont& operator=(const CopiedFont&) = delete;
  // The install metadata names the file now: it stays.
  void keep() { path_.clear(); }

 private:
  fs::path path_;
  Platform platform_;
};

// Under the install lock, which every uninstall takes too, so the registry
// cannot go again before the font is recorded: the project's kept code points
// registered to it, as they are or again.
Status register_kept_codepoints(std::string_view project_id, const KeptCodepoints& kept) {
  Result<ReservedRange> registered = reserve_unicode_range(
      std::nullopt, project_id, kept.codepoint_start, kept.codepoints.size(), kept.codepoints);
  if (registered) return {};
  Error error = std::move(registered).error();
  if (error.kind() == ErrorKind::RangeUnavailable) {
    return fail(std::move(error).context(fmt::format(
        "font not installed: the code points of project {} cannot be registered to it; rebuild "
        "it with `--force-remap` to move it to a free range, then install it",
        project_id)));
  }
  return fail(std::move(error).context(fmt::format(
      "font not installed: failed to register the code points of project {}", project_id)));
}

}  // namespace

std::string install_content_hash(std::string_view project_id, std::string_view ttf_bytes) {
  uint64_t hash = fnv1a64(project_id);
  hash = fnv1a64(std::string_view("\0", 1), hash);
  hash = fnv1a64(ttf_bytes, hash);
  return fmt::format("{:016x}", hash);
}

Result<fs::path> install_immutable_artifact(const fs::path& managed_dir,
                                            std::string_view project_id, std::string_view family,
                                            std::string_view ttf_bytes) {
  std::string hash = install_content_hash(project_id, ttf_bytes);
  std::string stem = managed_ttf_stem(family);
  std::vector<std::string> candidates{stem + ".ttf"};
  for (size_t digits : {2, 4, 6, 8, 10, 12}) {
    candidates.push_back(stem + "_" + hash.substr(0, digits) + ".ttf");
  }
  for (const auto& name : candidates) {
    fs::path candidate = managed_dir / name;
    if (!path_exists(candidate)) return candidate;
    if (!is_plain_file(candidate)) {
      return fail(fmt::format("blocked install for {}: expected file path but found non-file",
                              candidate.string()));
    }
    auto existing = TRY_WRAP(read_file_bytes(candidate), context_failed_to_read_path, candidate);
    if (existing == ttf_bytes) return candidate;
  }
  return fail("hash collision while installing immutable artifact for " + stem);
}

Status check_font_tables_fit(const fs::path& path, std::string_view bytes) {
  auto incomplete = [&](const std::string& why) {
    return fail(fmt::format("built font {} is incomplete: {}", display_path(path), why));
  };
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 1]));
  };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  if (bytes.size() < 12) {
    return incomplete(
        fmt::format("the file has {} bytes, too few for a font header", bytes.size()));
  }
  const uint64_t directory_end = 12 + uint64_t{16} * u16(4);
  if (directory_end > bytes.size()) {
    return incomplete(fmt::format("its table directory needs {} bytes, the file has {}",
                                  directory_end, bytes.size()));
  }
  for (size_t record = 12; record < directory_end; record += 16) {
    const uint64_t end = uint64_t{u32(record + 8)} + u32(record + 12);
    if (end > bytes.size()) {
      return incomplete(
          fmt::format("table `{}` ends at byte {}, past the end of the file ({} bytes)",
                      lossy_utf8(bytes.substr(record, 4)), end, bytes.size()));
    }
  }
  return {};
}

Result<FontInstallResult> install_font(const fs::path& manifest_path, std::string_view family,
                                       std::string_view project_id, const fs::path& built_ttf,
                                       uint64_t glyph_count, Platform platform,
                                       const BuiltFontInstall& built) {
  if (glyph_count == 0) return fail("cannot install a font with zero glyphs");
  if (install_support::is_blank(project_id)) {
    return fail("project_id cannot be empty during install");
  }
  fs::path user_fonts = TRY(user_fonts_dir());
  fs::path managed_dir = managed_install_dir(user_fonts);
  TRY(create_dirs(user_fonts));
  TRY(create_dirs(managed_dir));
  LockFileGuard lock = TRY(acquire_lock_file(install_lock_path(user_fonts), kInstallLockLabel));

  bool had_working_install = TRY(has_working_install(managed_dir));
  if (built.kept && !built.kept->codepoints.empty()) {
    TRY(register_kept_codepoints(project_id, *built.kept));
  }
  if (built.before_read) TRY(built.before_read());
  std::string bytes = TRY_WRAP(read_file_bytes(built_ttf), context_failed_to_read_path, built_ttf);
  TRY(check_font_tables_fit(built_ttf, bytes));
  TRY(create_dirs(managed_dir));
  fs::path target = TRY(install_immutable_artifact(managed_dir, project_id, family, bytes));
  std::optional<CopiedFont> copied;
  // Right before each write: an install that lost its lock while it was
  // stopped writes nothing more, and leaves a font it copied (another install
  // may have found it and recorded it meanwhile) to the doctor.
  auto still_held = [&]() -> Status {
    Status held = lock.still_held(kInstallLockLabel);
    if (!held && copied) copied->keep();
    return held;
  };
  // The installed font and its record are checked once whole under their
  // temporary names, right before they take their own: the check's failure
  // stands as it is, a write's gets the file's context.
  const auto write_checked = [&](const fs::path& path, std::string_view content) -> Status {
    bool refused = false;
    Status written = write_file_atomically(path, content, [&]() -> Status {
      Status held = still_held();
      refused = !held;
      return held;
    });
    if (written || refused) return written;
    return fail(context_failed_to_write_path(std::move(written).error(), path));
  };
  if (!path_exists(target)) {
    TRY(write_checked(target, bytes));
    copied.emplace(target, platform);
  }
  TRY(register_font(target, platform));

  fs::path manifest = TRY_WRAP(install_support::canonical_path(manifest_path),
                               context_failed_to_resolve_path, manifest_path);
  fs::path metadata_path = install_metadata_path(managed_dir, project_id, family);
  std::optional<fs::path> previous;
  if (is_plain_file(metadata_path)) {
    std::string text = TRY_WRAP(read_file_bytes(metadata_path, kStateFileSizeLimit),
                                context_failed_to_read_path, metadata_path);
    auto old = TRY_WRAP(deserialize_installed_font_metadata(text),
                        context_failed_to_parse_install_metadata, metadata_path);
    previous = fs::path(old.installed_ttf);
  }

  InstalledFontMetadata metadata{
      .manifest_path = display_path(manifest),
      .font_name = std::string(family),
      .installed_ttf = display_path(target),
      .version = std::string(kTallowickVersion),
      .project_id = std::string(project_id),
      .install_key = install_key(project_id, family),
      .animation_snapshots = collect_animation_snapshots(
          built.read_manifest_at.empty() ? manifest_path : built.read_manifest_at),
  };
  std::string json = TRY_CONTEXT(serialize_installed_font_metadata(metadata),
                                 "failed to serialize install metadata");
  TRY(write_checked(metadata_path, json));
  if (copied) copied->keep();
  if (built.recorded) built.recorded();

  fs::path legacy = legacy_metadata_path(managed_dir, family);
  auto still_named = TRY(files_named_by_other_installs(managed_dir, metadata_path, legacy));
  uint64_t replaced = 0;
  if (previous && !paths_match(*previous, target)) {
    TRY(still_held());
    if (TRY(retire_file(*previous, managed_dir, still_named, platform))) ++replaced;
  }
  fs::path plain = managed_dir / installed_ttf_name(family);
  if (!paths_match(plain, target)) {
    TRY(still_held());
    if (TRY(retire_file(plain, managed_dir, still_named, platform))) ++replaced;
  }
  if (!paths_match(legacy, metadata_path) && is_plain_file(legacy)) {
    TRY(still_held());
    TRY_WRAP(install_support::remove_file(legacy), context_failed_to_remove_path, legacy);
  }

  TRY(still_held());
  TRY(write_fontconfig_conf(managed_dir, platform));
  TRY(refresh_font_cache(user_fonts, platform));
  TRY(still_held());
  bool first_install = TRY(record_first_install(user_fonts, managed_dir, had_working_install));
  return FontInstallResult{
      .install_dir = managed_dir,
      .installed_ttf = target,
      .replaced_previous_ttf_count = replaced,
      .first_install = first_install,
      .platform = platform,
  };
}

}  // namespace tallowick
