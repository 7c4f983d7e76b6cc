#include "tui/model/placed_files.h"

#include <algorithm>
#include <utility>

#include "platform/file_facts.h"
#include "project/error_contexts.h"
#include "tui/model/open_project.h"

namespace tallowick {

namespace fs = std::filesystem;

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

bool recorded_by_others(const SourceRecords& now, const SourceRecords& own) {
  if (now.threshold && now.threshold != own.threshold) return true;
  if (now.invert && now.invert != own.invert) return true;
  if (now.composition && now.composition != own.composition) return true;
  return std::ranges::any_of(now.animations, [&](const AnimationDef& animation) {
    return std::ranges::find(own.animations, animation) == own.animations.end();
  });
}

std::optional<Manifest> records_before_import(const fs::path& manifest_path) {
  if (manifest_path.empty()) return std::nullopt;
  Result<Manifest> manifest = load_manifest(manifest_path);
  return manifest ? std::optional<Manifest>(std::move(*manifest)) : std::nullopt;
}

std::shared_ptr<const NoFollowFolder> hold_project_of(const fs::path& manifest_path) {
  if (manifest_path.empty()) return nullptr;
  const fs::path root = manifest_path.parent_path();
  Result<NoFollowFolder> folder = NoFollowFolder::open_existing(root.empty() ? "." : root);
  if (!folder) return nullptr;
  return std::make_shared<const NoFollowFolder>(std::move(*folder));
}

std::vector<AddedFile> identify_added_files(const fs::path& manifest_path,
                                            const fs::path& images_dir,
                                            const std::vector<std::string>& added,
                                            const std::optional<Manifest>& before) {
  std::vector<AddedFile> files;
  // Opened before the files are looked at, so that it is the folder they were
  // found in (a move in between finds none of them at the path).
  const std::shared_ptr<const NoFollowFolder> project =
      added.empty() ? nullptr : hold_project_of(manifest_path);
  for (PlacedFile& placed : identify_placed_files(images_dir, added)) {
    SourceRecords own = before ? source_records(*before, placed.relative) : SourceRecords{};
    files.push_back(AddedFile{manifest_path, std::move(placed), std::move(own), project});
  }
  return files;
}

namespace {

// `file` with its manifest and its folder reached through the project folder
// it was placed in, wherever that folder stands now; as it is when it has no
// such folder, or when its images folder lies outside the project.
AddedFile reached_through_project(const AddedFile& file) {
  if (!file.project) return file;
  const fs::path root = file.manifest_path.parent_path();
  // Still at its path: named as it was, so that failures name the manifest.
  if (file.project->is_entry_at(root.empty() ? "." : root)) return file;
  const fs::path below = file.placed.folder.lexically_relative(root.empty() ? "." : root);
  if (below.empty() || *below.begin() == "..") return file;
  const fs::path reached = file.project->reach();
  AddedFile through = file;
  through.manifest_path = reached / file.manifest_path.filename();
  through.placed.folder = below == "." ? reached : reached / below;
  return through;
}

// The manifest `path` as it is now, held locked; none when it no longer exists.
struct HeldManifest {
  std::optional<ManifestLock> lock;
  std::optional<Manifest> manifest;
};

Result<HeldManifest> hold_manifest(const fs::path& path) {
  HeldManifest held;
  if (path.empty() || !file_facts(path)) return held;
  Result<ManifestLock> lock = lock_session_manifest(path);
  if (!lock) {
    // A project deleted or moved meanwhile records nothing any more.
    if (!file_facts(path)) return held;
    return fail(std::move(lock).error());
  }
  held.lock.emplace(std::move(*lock));
  Result<Manifest> manifest = load_manifest(path);
  if (!manifest) {
    // Gone meanwhile, it records nothing. One that does not read (being
    // edited, say) says nothing of who recorded what: every file stays, as
    // where the lock cannot be taken, and the failure says why.
    if (!file_facts(path)) return held;
    return fail(std::move(manifest).error());
  }
  held.manifest = std::move(*manifest);
  return held;
}

}  // namespace

Status take_back_added_files(const std::vector<AddedFile>& files) {
  std::optional<fs::path> held_path;
  HeldManifest held;
  for (auto placed = files.rbegin(); placed != files.rend(); ++placed) {
    const AddedFile reached = reached_through_project(*placed);
    const AddedFile* file = &reached;
    if (held_path != file->manifest_path) {
      held = HeldManifest{};
      held = TRY(hold_manifest(file->manifest_path));
      held_path = file->manifest_path;
    }
    if (held.manifest &&
        recorded_by_others(source_records(*held.manifest, file->placed.relative), file->own)) {
      continue;
    }
    if (Result<bool> removed = remove_placed_file(file->placed); !removed) {
      // Named as placed: the path through the held folder means nothing to a
      // reader.
      return fail(context_failed_to_remove_path(std::move(removed).error(),
                                                placed->placed.folder / placed->placed.relative));
    }
  }
  return {};
}

void renew_own_files_taken_up(TuiApp& app, const std::vector<std::string>& resolved,
                              const std::vector<std::string>& added) {
  for (AddedFile& file : app.placed_files) {
    const std::string& key = file.placed.relative;
    if (std::ranges::find(resolved, key) == resolved.end() ||
        std::ranges::find(added, key) != added.end()) {
      continue;
    }
    const AddedFile reached = reached_through_project(file);
    Result<PlacedFile> now = identify_placed_file(reached.placed.folder, key);
    // Only the file placed, its time moved on by the mark: of its size, in
    // the folder it was placed in.
    if (!now || now->identity.size_bytes != file.placed.identity.size_bytes ||
        (!now->held_folder && (now->folder_identity.device != file.placed.folder_identity.device ||
                               now->folder_identity.inode != file.placed.folder_identity.inode))) {
      continue;
    }
    now->folder = file.placed.folder;
    file.placed = std::move(*now);
  }
}

namespace {

// Applies `change` to the records of the placed files that the open manifest
// records as `key`.
template <class Change>
void note_own(TuiApp& app, const fs::path& manifest_path, const std::string& key, Change change) {
  for (AddedFile& file : app.placed_files) {
    if (file.manifest_path == manifest_path && file.placed.relative == key) change(file.own);
  }
}

}  // namespace

void note_own_threshold(TuiApp& app, const std::string& key, std::optional<uint8_t> threshold) {
  note_own(app, app.manifest_path, key, [&](SourceRecords& own) { own.threshold = threshold; });
}

void note_own_composition(TuiApp& app, const std::string& key,
                          const std::optional<CompositionDef>& composition) {
  note_own(app, app.manifest_path, key, [&](SourceRecords& own) { own.composition = composition; });
}

void note_animation_writes(TuiApp& app, AnimationWrites written) {
  for (AddedFile& copy : written.copies) {
    app.added_files.push_back(copy.placed.relative);
    app.placed_files.push_back(std::move(copy));
  }
  for (const auto& [key, grid] : written.grids) {
    note_own(app, written.manifest_path, key, [&](SourceRecords& own) { own.composition = grid; });
  }
  if (!written.animation) return;
  for (const std::string& frame : written.animation->frames) {
    note_own(app, written.manifest_path, frame,
             [&](SourceRecords& own) { own.animations.push_back(*written.animation); });
  }
}

}  // namespace tallowick
