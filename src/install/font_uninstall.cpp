#include "install/font_uninstall.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "base/text.h"
#include "install/font_install_support.h"
#include "install/font_registration.h"
#include "install/install_metadata.h"
#include "install/install_paths.h"
#include "install/installed_fonts.h"
#include "platform/atomic_write.h"
#include "platform/file_facts.h"
#include "platform/file_io.h"
#include "platform/lock_file.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;
using install_support::is_inside_dir;
using install_support::is_plain_file;
using install_support::path_exists;
using install_support::remove_file;

std::string_view uninstall_outcome_text(UninstallOutcome outcome) {
  return outcome == UninstallOutcome::Removed ? "removed" : "already_absent";
}

namespace {

// Whether an entry (a link itself, never followed) stands at `path`.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Deletes the managed directory when it has no entry. One with entries stays
// quietly: the hidden name a file system keeps for a removed font that a
// program still has open (the directory goes with a later uninstall once it
// is closed), the temporary file of another process at work there, or a lock
// another process has made there since the look.
Status remove_managed_dir_if_empty(const fs::path& managed_dir) {
  std::error_code ec;
  fs::directory_iterator it(managed_dir, ec);
  if (ec) return fail(context_failed_to_read_dir(os_error(ec), managed_dir));
  if (it != fs::directory_iterator()) return {};
  TRY_WRAP(install_support::remove_dir_if_empty(managed_dir), context_failed_to_remove_path,
           managed_dir);
  return {};
}

// What every uninstall does first: find the folders and take the install lock.
// Every removal and write of the three operations goes through the steps
// below, each of which first checks that the locks taken are still their own:
// an uninstall stopped long enough for another process to take one over (an
// install recording the font anew, a build writing the registry) removes
// nothing more and fails with LockFileGuard::still_held's text.
struct Opening {
  fs::path user_fonts;
  fs::path managed_dir;
  LockFileGuard lock;
  LockFileGuard registry_lock;  // held only by the uninstall of everything

  Status still_held() const {
    TRY(lock.still_held(kInstallLockLabel));
    if (registry_lock.holds()) TRY(registry_lock.still_held(kRegistryLockLabel));
    return {};
  }

  // Deletes one file ("failed to remove " + path).
  Status remove(const fs::path& path) const {
    TRY(still_held());
    TRY_WRAP(remove_file(path), context_failed_to_remove_path, path);
    return {};
  }

  // Deletes one file: false when it was gone already ("failed to remove " +
  // path for any other failure).
  Result<bool> remove_unless_gone(const fs::path& path) const {
    TRY(still_held());
    if (Status removed = remove_file(path); !removed) {
      if (!entry_exists(path)) return false;
      return fail(context_failed_to_remove_path(std::move(removed).error(), path));
    }
    return true;
  }

  // Withdraws one TrueType file from the system and deletes it.
  Status remove_font(const fs::path& ttf, Platform platform) const {
    TRY(still_held());
    TRY(unregister_font(ttf, platform));
    return remove(ttf);
  }

  Status write_fontconfig(Platform platform) const {
    TRY(still_held());
    return write_fontconfig_conf(managed_dir, platform);
  }

  Status remove_dir_if_empty() const {
    TRY(still_held());
    return remove_managed_dir_if_empty(managed_dir);
  }
};

Result<Opening> open_uninstall() {
  fs::path user_fonts = TRY(user_fonts_dir());
  std::error_code ec;
  fs::create_directories(user_fonts, ec);
  if (ec) return fail(context_failed_to_create_dir(os_error(ec), user_fonts));
  LockFileGuard lock = TRY(acquire_lock_file(install_lock_path(user_fonts), kInstallLockLabel));
  return Opening{user_fonts, managed_install_dir(user_fonts), std::move(lock), {}};
}

// Unregisters and deletes one TrueType file. A file outside the managed
// directory (a metadata record may name any path) is never touched.
Result<bool> remove_managed_ttf(const Opening& open, const fs::path& ttf, Platform platform) {
  if (!is_inside_dir(ttf, open.managed_dir)) return false;
  TRY(open.remove_font(ttf, platform));
  return true;
}

struct LoadedRecord {
  fs::path metadata_path;
  InstalledFontMetadata record;
};

struct Target {
  fs::path metadata_path;
  fs::path ttf;
};

Result<std::vector<Target>> resolve_uninstall_targets(const std::vector<std::string>& families,
                                                      const std::vector<LoadedRecord>& loaded) {
  std::vector<Target> targets;
  for (const auto& name : families) {
    std::vector<const LoadedRecord*> matches;
    for (const auto& entry : loaded) {
      if (entry.record.font_name == name) matches.push_back(&entry);
    }
    if (matches.empty()) {
      std::set<std::string> names;
      for (const auto& entry : loaded) names.insert(entry.record.font_name);
      std::string candidates =
          names.empty() ? std::string("(none)") : fmt::format("{}", fmt::join(names, ", "));
      return fail(
          fmt::format("managed installed family not found: {}; candidates: {}", name, candidates),
          ErrorKind::NotFound);
    }
    if (matches.size() > 1) {
      return fail(
          fmt::format("managed installed family is ambiguous: {}; {} metadata records match", name,
                      matches.size()));
    }
    targets.push_back({matches[0]->metadata_path, fs::path(matches[0]->record.installed_ttf)});
  }
  return targets;
}

Status preflight_targets(const std::vector<Target>& targets, const fs::path& managed_dir) {
  for (size_t i = 0; i < targets.size(); ++i) {
    const Target& t = targets[i];
    for (size_t j = 0; j < i; ++j) {
      if (paths_match(targets[j].metadata_path, t.metadata_path) ||
          paths_match(targets[j].ttf, t.ttf)) {
        return fail("duplicate managed install target resolved during uninstall preflight");
      }
    }
    if (!t.metadata_path.has_parent_path() ||
        !paths_match(t.metadata_path.parent_path(), managed_dir)) {
      return fail("unsafe metadata path resolved for uninstall: " + t.metadata_path.string());
    }
    if (path_exists(t.ttf) && !is_plain_file(t.ttf)) {
      return fail("blocked uninstall: expected file but found non-file at " + t.ttf.string());
    }
  }
  return {};
}

enum class ManagedFileKind { Metadata, TrueType, StateFile, Unexpected };

ManagedFileKind classify_managed_file(const fs::path& path) {
  const std::string ext = ascii_lower(path.extension().native());
  const std::string name = path.filename().native();
  bool utf8 = utf8_valid(name);
  if (utf8 && name.size() >= kInstallMetadataPrefix.size() + kInstallMetadataSuffix.size() &&
      name.starts_with(kInstallMetadataPrefix) && name.ends_with(kInstallMetadataSuffix)) {
    return ManagedFileKind::Metadata;
  }
  if (ext == ".ttf") return ManagedFileKind::TrueType;
  static constexpr std::string_view kStateFiles[] = {
      kLegacyFirstInstallStateFileName, ".external-pua-cache.json", ".unicode-registry.json",
      ".unicode-registry.lock", kFirstInstallFileName};
  if (utf8 &&
      std::find(std::begin(kStateFiles), std::end(kStateFiles), name) != std::end(kStateFiles)) {
    return ManagedFileKind::StateFile;
  }
  // The companions that serialise take-overs of the registry lock, at any
  // depth: while the registry lock is held, none is in use.
  if (utf8 &&
      is_take_over_lock_name(name, registry_lock_path(path.parent_path()).filename().native())) {
    return ManagedFileKind::StateFile;
  }
  return ManagedFileKind::Unexpected;
}

std::string blocked_non_file(std::string_view what, const fs::path& managed_dir,
                             const fs::path& path) {
  return fmt::format("{} for {}: expected file but found non-file at {}", what,
                     managed_dir.string(), path.string());
}

}  // namespace

Status uninstall_font(const std::vector<std::string>& families, Platform platform) {
  Opening open = TRY(open_uninstall());
  std::vector<LoadedRecord> loaded;
  for (const auto& path : TRY(list_install_metadata_paths(open.managed_dir))) {
    std::string text =
        TRY_WRAP(read_file_bytes(path, kStateFileSizeLimit), context_failed_to_read_path, path);
    auto record = TRY_WRAP(deserialize_installed_font_metadata(text),
                           context_failed_to_parse_install_metadata, path);
    loaded.push_back({path, std::move(record)});
  }
  std::vector<Target> targets = TRY(resolve_uninstall_targets(families, loaded));
  TRY(preflight_targets(targets, open.managed_dir));
  // Asked to stop, the batch ends between two fonts: the ones begun are
  // uninstalled whole (file and record) and told to the system, the others
  // stay installed.
  size_t begun = 0;
  for (const auto& t : targets) {
    if (shutdown_requested()) break;
    ++begun;
    if (is_plain_file(t.ttf)) TRY(remove_managed_ttf(open, t.ttf, platform));
  }
  for (size_t i = 0; i < begun; ++i) TRY(open.remove(targets[i].metadata_path));
  const bool stopped = begun < targets.size();
  if (begun > 0 || !stopped) {
    TRY(open.write_fontconfig(platform));
    TRY(refresh_font_cache(open.user_fonts, platform));
  }
  if (stopped) return fail(shutdown_error());
  return {};
}

Result<FontUninstallResult> uninstall_project_font(const fs::path& ttf, Platform platform) {
  Opening open = TRY(open_uninstall());
  const fs::path& managed_dir = open.managed_dir;
  if (!path_exists(managed_dir)) {
    TRY(open.write_fontconfig(platform));
    return FontUninstallResult{managed_dir, 0, UninstallOutcome::AlreadyAbsent, platform};
  }
  if (path_exists(ttf) && !is_plain_file(ttf)) {
    return fail(blocked_non_file("blocked uninstall", managed_dir, ttf));
  }
  fs::path canonical_dir = TRY_WRAP(install_support::canonical_path(managed_dir),
                                    context_failed_to_resolve_path, managed_dir);
  if (auto canonical_ttf = install_support::canonical_path(ttf)) {
    if (!is_inside_dir(*canonical_ttf, canonical_dir)) {
      return fail(
          fmt::format("blocked uninstall outside {}: {}", managed_dir.string(), ttf.string()));
    }
  }
  std::vector<fs::path> metadata_targets = TRY(find_project_install_targets(managed_dir, ttf));
  uint64_t removed = 0;
  if (is_plain_file(ttf)) {
    TRY(open.remove_font(ttf, platform));
    removed = 1;
  }
  for (const auto& path : metadata_targets) {
    if (is_plain_file(path)) {
      TRY(open.remove(path));
    } else if (path_exists(path)) {
      return fail(blocked_non_file("blocked uninstall", managed_dir, path));
    }
  }
  TRY(open.write_fontconfig(platform));
  if (removed) TRY(refresh_font_cache(open.user_fonts, platform));
  TRY(open.remove_dir_if_empty());
  return FontUninstallResult{managed_dir, removed,
                             removed ? UninstallOutcome::Removed : UninstallOutcome::AlreadyAbsent,
                             platform};
}

Result<ManagedUninstallReport> uninstall_all_managed(Platform platform) {
  Opening open = TRY(open_uninstall());
  const fs::path& managed_dir = open.managed_dir;
  ManagedUninstallReport report{.install_dir = managed_dir, .platform = platform};
  if (!path_exists(managed_dir)) {
    TRY(open.write_fontconfig(platform));
    return report;
  }
  // The registry and its lock go only while this process holds that lock, so a
  // range reservation running elsewhere never sees its registry vanish mid-way.
  const fs::path registry_lock = registry_lock_path(managed_dir);
  open.registry_lock = TRY(acquire_lock_file(registry_lock, kRegistryLockLabel));

  // Where the file system keeps a removed file that is still open under a
  // hidden name of its own (FUSE, NFS), such as a font this or an earlier
  // uninstall removed while a terminal still draws with it, names of that
  // shape are nobody's: never counted or moved, and passed over. They go by
  // themselves once the file is closed; those an earlier run left are unlinked
  // once here, so that one nobody has open any more (its FUSE session ended
  // while it was open) goes too, while one still open only takes another such
  // name.
  std::vector<fs::path> entries;
  bool removed_open_files = false;
  {
    std::error_code ec;
    fs::directory_iterator it(managed_dir, ec);
    if (ec) return fail(context_failed_to_read_dir(os_error(ec), managed_dir));
    const bool lingers = removal_lingers_at(managed_dir);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      // Such file systems give those names to regular files only: a folder or
      // a link of that name is met at its turn like any other entry.
      if (lingers && names_a_removed_open_file(it->path().filename().native())) {
        std::error_code type_ec;
        const fs::file_status entry = fs::symlink_status(it->path(), type_ec);
        if (type_ec || fs::is_regular_file(entry)) {
          removed_open_files = removed_open_files || !type_ec;
          continue;
        }
      }
      entries.push_back(it->path());
    }
  }
  if (removed_open_files) {
    TRY(open.still_held());
    remove_removed_open_files_once(managed_dir);
  }
  const std::string what = "blocked tool uninstall";
  // A font is its file and its record: the records are read first, so each
  // font goes whole (file and record, in one step), whichever of the two the
  // listing shows first. Only a font file of the managed folder goes with a
  // record; a record (edited by hand, or damaged) may name anything, and
  // anything else it names (a folder named like a font included) is met at
  // its own turn. A record that cannot be read stops the run at its own turn,
  // after the entries listed before it.
  std::map<fs::path, fs::path> font_of_record;                // record -> the file it names
  std::map<fs::path, std::vector<fs::path>> records_of_font;  // file -> its records
  std::map<fs::path, Error> unreadable;                       // record -> why
  for (const auto& path : entries) {
    if (paths_match(path, registry_lock) || !is_plain_file(path) ||
        classify_managed_file(path) != ManagedFileKind::Metadata) {
      continue;
    }
    Result<std::string> text = read_file_bytes(path, kStateFileSizeLimit);
    if (!text) {
      unreadable.emplace(path, context_failed_to_read_path(std::move(text).error(), path));
      continue;
    }
    if (auto record = deserialize_installed_font_metadata(*text)) {
      const fs::path font = fs::path(record->installed_ttf).lexically_normal();
      if (font.has_parent_path() && paths_match(font.parent_path(), managed_dir) &&
          classify_managed_file(font) == ManagedFileKind::TrueType &&
          (is_plain_file(font) || !path_exists(font))) {
        font_of_record[path] = font;
        records_of_font[font].push_back(path);
      }
    }
  }
  std::set<fs::path> done;
  const auto remove_record = [&](const fs::path& path) -> Status {
    if (!done.insert(path).second) return {};
    TRY(open.remove(path));
    ++report.removed_metadata_count;
    return {};
  };
  // The font file `font` and every record that names it.
  const auto remove_font = [&](const fs::path& font) -> Status {
    if (done.insert(font).second && path_exists(font)) {
      if (!is_plain_file(font)) return fail(blocked_non_file(what, managed_dir, font));
      if (TRY(remove_managed_ttf(open, font, platform))) ++report.removed_ttf_count;
    }
    for (const fs::path& record : records_of_font[font]) TRY(remove_record(record));
    return {};
  };
  // The registry keeps the code points of every installed font from the next
  // project: it goes last, once every font and record is gone, so a run
  // stopped or killed part way leaves each font it has not reached installed,
  // recorded and registered, and the same command run again finishes.
  const fs::path registry = unicode_registry_path(managed_dir);
  bool registry_listed = false;
  // Asked to stop, the removal ends between two items (a font, or any other
  // entry): those removed stay removed, the font configuration and cache are
  // brought up to date for them.
  bool stopped = false;
  for (const auto& path : entries) {
    if (done.contains(path) || done.contains(path.lexically_normal())) continue;
    if ((stopped = shutdown_requested())) break;
    if (paths_match(path, registry_lock)) continue;  // this process's own lock
    // An entry gone since the listing (another process's temporary file,
    // which its maker named or removed), also while it is looked at, is
    // passed over: only one still there when found no file is refused.
    if (!is_plain_file(path)) {
      if (!entry_exists(path)) continue;
      return fail(blocked_non_file(what, managed_dir, path));
    }
    // A temporary file is another process's while its maker is at work there
    // (an atomic write, or the making of a lock: a build reserving its range
    // waits for none of this command's locks): it goes only when abandoned,
    // judged as every sweep of temporary files judges, and else stays.
    if (is_atomic_write_temporary_name(path.filename().native())) {
      TRY(open.still_held());
      if (remove_temporary_file_if_abandoned(path)) ++report.removed_state_file_count;
      continue;
    }
    switch (classify_managed_file(path)) {
      case ManagedFileKind::Unexpected:
        return fail(fmt::format("{} for {}: unexpected file {}", what, managed_dir.string(),
                                path.string()));
      case ManagedFileKind::Metadata:
        if (const auto why = unreadable.find(path); why != unreadable.end()) {
          return fail(std::move(why->second));
        }
        if (const auto font = font_of_record.find(path); font != font_of_record.end()) {
          TRY(remove_font(font->second));
        }
        TRY(remove_record(path));
        break;
      case ManagedFileKind::TrueType:
        TRY(remove_font(path.lexically_normal()));
        break;
      case ManagedFileKind::StateFile:
        if (paths_match(path, registry)) {
          registry_listed = true;
          break;
        }
        if (TRY(open.remove_unless_gone(path))) ++report.removed_state_file_count;
        break;
    }
  }
  if (!stopped && registry_listed) {
    TRY(open.remove(registry));
    ++report.removed_state_file_count;
  }
  open.registry_lock.release();

  TRY(open.write_fontconfig(platform));
  if (report.removed_ttf_count > 0) TRY(refresh_font_cache(open.user_fonts, platform));
  if (stopped) return fail(shutdown_error());
  TRY(open.remove_dir_if_empty());
  if (report.removed_ttf_count + report.removed_metadata_count + report.removed_state_file_count >
      0) {
    report.outcome = UninstallOutcome::Removed;
  }
  return report;
}

}  // namespace tallowick
