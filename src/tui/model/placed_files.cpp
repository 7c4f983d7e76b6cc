#include "tui/model/placed_files.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "platform/atomic_write.h"
#include "platform/env.h"
#include "platform/file_facts.h"
#include "platform/file_io.h"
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

std::string record_name_of(std::string_view lock_name) {
  lock_name.remove_suffix(kFrameUsesLockSuffix.size());
  return std::string(lock_name) + std::string(kFrameUsesRecordSuffix);
}

// A new lock file of this session's in the project folder `project`; none
// where none can be made there.
std::shared_ptr<FrameUses> make_frame_uses(std::shared_ptr<const NoFollowFolder> project) {
  static std::atomic<uint64_t> next_number{0};
  const fs::path home = project->reach();
  // Another namespace's process of the same id may hold a lock of the same
  // name, or have left its record under it when it ended (kept for the
  // take-back, which a session of that name would take for its own): the
  // next number is tried.
  constexpr int kNameAttempts = 16;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string name = fmt::format("{}{}-{}{}", kFrameUsesPrefix, current_process_id(),
                                         next_number++, kFrameUsesLockSuffix);
    std::error_code ec;
    if (fs::symlink_status(home / record_name_of(name), ec).type() != fs::file_type::not_found) {
      continue;
    }
    Result<std::optional<LockFileGuard>> made = try_create_lock_file(home / name);
    if (!made) return nullptr;
    if (*made) {
      (*made)->keep_fresh();
      return std::make_shared<FrameUses>(std::move(**made), std::move(project));
    }
  }
  return nullptr;
}

// Whether `other` (a record's file) is the file `mine` names, whatever its
// time: the file this session holds, as another session knows it.
bool same_file_but_time(const RecordedFile& other, const PlacedFile& mine) {
  if (other.identity.size_bytes != mine.identity.size_bytes) return false;
  if (other.content_hash || mine.content_hash) return other.content_hash == mine.content_hash;
  return other.identity.device == mine.identity.device &&
         other.identity.inode == mine.identity.inode;
}

// The project folder `file` is reached through, as a path.
fs::path project_home_of(const AddedFile& file) {
  if (file.project) return file.project->reach();
  const fs::path root = file.manifest_path.parent_path();
  return root.empty() ? fs::path(".") : root;
}

}  // namespace

FrameUses::FrameUses(LockFileGuard lock, std::shared_ptr<const NoFollowFolder> project)
    : lock_(std::move(lock)), project_(std::move(project)) {}

FrameUses::~FrameUses() {
  std::error_code ignored;
  fs::remove(project_->reach() / record_name_of(lock_name()), ignored);
  // Let go while the project folder it is reached through is still open.
  lock_.release();
}

Status FrameUses::write(const std::string& lines) const {
  return write_file_atomically(project_->reach() / record_name_of(lock_name()), lines);
}

void publish_frame_uses(TuiApp& app) {
  const auto held = std::ranges::find_if(app.placed_files,
                                         [](const AddedFile& file) { return file.project != nullptr; });
  if (held == app.placed_files.end()) {
    app.frame_uses.reset();
    return;
  }
  const std::shared_ptr<const NoFollowFolder> project = held->project;
  if (!app.frame_uses || !app.frame_uses->project().is_same_folder(*project)) {
    app.frame_uses.reset();
    app.frame_uses = make_frame_uses(project);
    if (!app.frame_uses) return;
  }
  std::string lines;
  for (const AddedFile& file : app.placed_files) {
    if (file.project && file.project->is_same_folder(*project)) lines += record_line(file.placed);
  }
  (void)app.frame_uses->write(lines);
}

void ImportRecord::tie(const NoFollowFolder& project, fs::path images) {
  Result<NoFollowFolder> again = project.duplicate(project.path());
  if (!again) return;
  project_ = std::make_shared<const NoFollowFolder>(std::move(*again));
  images_ = std::move(images);
}

std::optional<std::string> ImportRecord::name_of(const fs::path& path) const {
  const fs::path name = path.lexically_relative(images_);
  if (name.empty() || *name.begin() == ".." || name.is_absolute()) return std::nullopt;
  return name.generic_string();
}

Status ImportRecord::write(const std::string& lines) {
  if (!uses_) uses_ = make_frame_uses(project_);
  if (!uses_) return fail("no record of the imported pictures could be made");
  return uses_->write(lines);
}

PlacedPictures::Record ImportRecord::record() {
  if (!project_) return {};
  return {
      .placed = [this](const fs::path& placed) -> Status {
        const std::optional<std::string> name = name_of(placed);
        if (!name) return {};
        lines_ += record_line(TRY(identify_placed_file(images_, *name)));
        return write(lines_);
      },
      .settled = {},
      .placing = [this](const fs::path& placing, int fd) -> Status {
        const std::optional<std::string> name = name_of(placing);
        if (!name) return {};
        return write(lines_ + record_line(TRY(identify_file_to_place(images_, *name, fd))));
      },
  };
}

std::vector<RecordedFile> frames_used_by_other_sessions(const fs::path& home,
                                                        const FrameUses* own) {
  return frames_used_by_sessions(home, own ? own->lock_name() : std::string());
}

std::vector<AddedFile> identify_taken_up_files(const fs::path& manifest_path,
                                               const fs::path& images_dir,
                                               const std::vector<std::string>& taken,
                                               const std::vector<RecordedFile>& used) {
  std::vector<std::string> held;
  for (const std::string& key : taken) {
    const bool named = std::ranges::any_of(
        used, [&](const RecordedFile& file) { return file.relative == key; });
    if (named && std::ranges::find(held, key) == held.end()) held.push_back(key);
  }
  std::vector<AddedFile> files;
  if (held.empty()) return files;
  const std::shared_ptr<const NoFollowFolder> project = hold_project_of(manifest_path);
  for (PlacedFile& placed : identify_placed_files(images_dir, held)) {
    files.push_back(AddedFile{manifest_path, std::move(placed), SourceRecords{}, project});
  }
  return files;
}

namespace {

// What the other sessions' workflows hold in the project folder a file is
// reached through, read once for the files of one manifest.
struct OtherUses {
  std::optional<fs::path> home;
  std::vector<RecordedFile> files;
};

// Whether another session's workflow holds `file`; handed to that session
// (its time set to the one that session knows it by) while it is still this
// session's very file.
bool held_by_another_session(const AddedFile& file, const std::vector<RecordedFile>& others) {
  bool held = false;
  for (const RecordedFile& other : others) {
    if (other.relative != file.placed.relative) continue;
    held = true;
    if (same_file_but_time(other, file.placed) &&
        set_placed_file_time(file.placed, other.identity).value_or(false)) {
      break;
    }
  }
  return held;
}

}  // namespace

Status take_back_added_files(const std::vector<AddedFile>& files, const FrameUses* own) {
  std::optional<fs::path> held_path;
  HeldManifest held;
  OtherUses others;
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
    // Read under the manifest's lock, which every take-back holds: two
    // sessions letting go of one picture at once see each other's records.
    const fs::path home = project_home_of(*placed);
    if (others.home != home) others = OtherUses{home, frames_used_by_other_sessions(home, own)};
    if (held_by_another_session(*file, others.files)) continue;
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

void take_up_frames_of_other_sessions(TuiApp& app, std::vector<AddedFile> taken_up) {
  for (AddedFile& file : taken_up) {
    const bool own = std::ranges::any_of(app.placed_files, [&](const AddedFile& mine) {
      return mine.manifest_path == file.manifest_path &&
             mine.placed.relative == file.placed.relative;
    });
    if (!own) app.placed_files.push_back(std::move(file));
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
  publish_frame_uses(app);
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
