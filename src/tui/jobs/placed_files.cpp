/*
 * Ties the files an import added to the records the manifest held for them, so that they can be
 * deleted later without taking a file somebody else has put to use. identify_added_files stores
 * the records read before the import; take_back_added_files compares them with the manifest as it
 * is then, read under its lock, and skips a file with new records. note_own_threshold updates the
 * stored side, so a threshold noted there is not mistaken for another's.
 */
#include "tui/jobs/placed_files.h"

#include <algorithm>
#include <utility>

#include "platform/file_facts.h"
#include "project/error_contexts.h"

namespace tallowick {

namespace fs = std::filesystem;

// Gathers all the manifest says of one key. Animations are copied whole, so a later change to one
// that uses the key makes it compare as different.
SourceRecords source_records(const Manifest& manifest, const std::string& key) {
  SourceRecords records;
  if (auto it = manifest.threshold_overrides.find(key); it != manifest.threshold_overrides.end()) {
    records.threshold = it->second;
  }
  if (auto it = manifest.invert_overrides.find(key); it != manifest.invert_overrides.end()) {
    records.invert = it->second;
  }
  if (auto it = manifest.compositions.find(key); it != manifest.compositions.end()) {
    records.composition = it->second;
  }
  for (const AnimationDef& animation : manifest.animations) {
    if (std::ranges::find(animation.frames, key) != animation.frames.end()) {
      records.animations.push_back(animation);
    }
  }
  return records;
}

// Only records present now count, so a removed one never does. With an own threshold of 90, 90 or
// none now gives false and 120 gives true.
bool recorded_by_others(const SourceRecords& now, const SourceRecords& own) {
  if (now.threshold && now.threshold != own.threshold) return true;
  if (now.invert && now.invert != own.invert) return true;
  if (now.composition && now.composition != own.composition) return true;
  return std::ranges::any_of(now.animations, [&](const AnimationDef& animation) {
    return std::ranges::find(own.animations, animation) == own.animations.end();
  });
}

// An empty path and an unreadable manifest both give none; identify_added_files then stores empty
// records, and any record found later counts as another's.
std::optional<Manifest> records_before_import(const fs::path& manifest_path) {
  if (manifest_path.empty()) return std::nullopt;
  Result<Manifest> manifest = load_manifest(manifest_path);
  return manifest ? std::optional<Manifest>(std::move(*manifest)) : std::nullopt;
}

std::vector<AddedFile> identify_added_files(const fs::path& manifest_path,
                                            const fs::path& images_dir,
                                            const std::vector<std::string>& added,
                                            const std::optional<Manifest>& before) {
  std::vector<AddedFile> files;
  for (PlacedFile& placed : identify_placed_files(images_dir, added)) {
    SourceRecords own = before ? source_records(*before, placed.relative) : SourceRecords{};
    files.push_back(AddedFile{manifest_path, std::move(placed), std::move(own)});
  }
  return files;
}

namespace {

// The manifest `path` as it is now, held locked; none when it no longer exists.
struct HeldManifest {
  std::optional<ManifestLock> lock;
  std::optional<Manifest> manifest;
};

Result<HeldManifest> hold_manifest(const fs::path& path) {
  HeldManifest held;
  // No manifest and no lock is a valid answer, not an error: the caller then removes the files
  // without comparing records.
  if (path.empty() || !file_facts(path)) return held;
  Result<ManifestLock> lock = lock_manifest(path);
  if (!lock) {
    // A project deleted or moved meanwhile records nothing any more.
    if (!file_facts(path)) return held;
    return fail(std::move(lock).error());
  }
  held.lock.emplace(std::move(*lock));
  // A manifest that does not read records nothing a build could take.
  if (Result<Manifest> manifest = load_manifest(path)) held.manifest = std::move(*manifest);
  return held;
}

}  // namespace

Status take_back_added_files(const std::vector<AddedFile>& files) {
  std::optional<fs::path> held_path;
  HeldManifest held;
  // Goes from the last added file to the first. A failure stops the loop, leaving the files listed
  // before the failing one untouched.
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    if (held_path != file->manifest_path) {
      // Lets go of the previous lock before the next is taken, so two manifests are never held at
      // once. Neighbouring files of one manifest share a lock and a reading.
      held = HeldManifest{};
      held = TRY(hold_manifest(file->manifest_path));
      held_path = file->manifest_path;
    }
    if (held.manifest &&
        recorded_by_others(source_records(*held.manifest, file->placed.relative), file->own)) {
      continue;
    }
    if (Result<bool> removed = remove_placed_file(file->placed); !removed) {
      return fail(context_failed_to_remove_path(std::move(removed).error(),
                                                file->placed.folder / file->placed.relative));
    }
  }
  return {};
}

void note_own_threshold(TuiApp& app, const std::string& key, std::optional<uint8_t> threshold) {
  for (AddedFile& file : app.placed_files) {
    if (file.placed.relative == key) file.own.threshold = threshold;
  }
}

}  // namespace tallowick
