// The files a creation workflow's imports placed in the images folder: how
// they are recorded when placed, and how a discard takes them back.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "media/image_import.h"
#include "platform/lock_file.h"
#include "platform/no_follow_folder.h"
#include "project/manifest.h"
#include "project/placed_record.h"
#include "tui/app/app.h"

namespace tallowick {

// What `manifest` records of `key`.
SourceRecords source_records(const Manifest& manifest, const std::string& key);

// Whether `now` holds a record that `own` does not: a threshold or invert
// override of another value, another grid layout, an animation more. Records
// that went away do not count.
bool recorded_by_others(const SourceRecords& now, const SourceRecords& own);

// The manifest as it is before an import places anything, for the records its
// files' names already had (absent when it cannot be read).
std::optional<Manifest> records_before_import(const std::filesystem::path& manifest_path);

// The project folder of `manifest_path` as it is now, held open: the folder
// the take-back of a file placed now reaches it through. None when no folder
// can be opened there (a link, nothing).
std::shared_ptr<const NoFollowFolder> hold_project_of(const std::filesystem::path& manifest_path);

// The files `added` names below `images_dir`, recorded as they are now (right
// after the import placed them), each owning the records `before` holds for
// its key. A file already gone or not a regular file is left out: it is not
// the one placed.
std::vector<AddedFile> identify_added_files(const std::filesystem::path& manifest_path,
                                            const std::filesystem::path& images_dir,
                                            const std::vector<std::string>& added,
                                            const std::optional<Manifest>& before);

// The pictures a session's creation workflow holds (the files it placed, and
// those it took up from another session's workflow), told to the other
// sessions on the project for as long as the workflow holds them: a lock file
// of the session's own in the project folder, ".tallowick-frames-" + process
// id + "-" + a number + ".lock", alive while the session runs (as every lock
// file of the program: platform/lock_file.h), and beside it the record of
// those pictures, ".uses" for ".lock" (lines as project/placed_record.h
// writes them, names below the images folder, each with the identity this
// session knows it by). A session whose lock file is free uses nothing: its
// lock goes at the next look, and its record with the frames it names at the
// next hold of the project (take_back_placed_by_gone_writers), should the
// session have been killed.
class FrameUses {
 public:
  FrameUses(LockFileGuard lock, std::shared_ptr<const NoFollowFolder> project);
  // The record goes first, then the lock.
  ~FrameUses();
  FrameUses(const FrameUses&) = delete;
  FrameUses& operator=(const FrameUses&) = delete;

  const NoFollowFolder& project() const { return *project_; }
  std::string lock_name() const { return lock_.path().filename().string(); }
  // Writes the record whole.
  Status write(const std::string& lines) const;

 private:
  LockFileGuard lock_;
  std::shared_ptr<const NoFollowFolder> project_;
};

// The pictures an import job of a creation workflow places, recorded from
// before each takes its name until the session's own record names them
// (publish_frame_uses): a record of the job's own, kept as FrameUses keeps
// the session's (a lock file of its own in the project folder the import
// holds, the record beside it), so that a session killed at any point of
// the import leaves every picture it placed known to the other sessions and
// to the next hold of the project, which takes back those the manifest does
// not record. One never tied to a project folder records nothing.
class ImportRecord {
 public:
  ImportRecord() = default;
  ImportRecord(const ImportRecord&) = delete;
  ImportRecord& operator=(const ImportRecord&) = delete;

  // The pictures go below `images`, the images folder as reached through
  // `project`, the project folder the import holds (opened again here, so
  // the record outlives the hold). Where it cannot be opened, nothing is
  // recorded.
  void tie(const NoFollowFolder& project, std::filesystem::path images);
  // What an import's PlacedPictures tells of each picture: its line written
  // right before the picture takes its name, as it will be once named, and
  // again once it has it. The record is not let go when the import settles:
  // the session lets it go once its own record names the pictures. A record
  // that cannot be written leaves the pictures to the session alone.
  PlacedPictures::Record record();
  // The record made (null while no picture was recorded), for the session to
  // let go once its own names the pictures, or once it took them back.
  std::shared_ptr<FrameUses> uses() const { return uses_; }

 private:
  Status write(const std::string& lines);
  // The name of `path` below the images folder; none for a path elsewhere.
  std::optional<std::string> name_of(const std::filesystem::path& path) const;

  std::shared_ptr<const NoFollowFolder> project_;
  std::filesystem::path images_;
  std::shared_ptr<FrameUses> uses_;
  std::string lines_;
};

// Tells the other sessions the pictures app.placed_files holds now: the
// session's record written anew (its lock file made at the first picture);
// let go once the workflow holds none. A record that cannot be written (a
// project folder this session may not write into) leaves those pictures to
// this session alone, as before any record.
void publish_frame_uses(TuiApp& app);

// The pictures the records of the other sessions' workflows in the project
// folder reached as `home` name, each as that session knows it; `own` (this
// session's record) is left out, and so are records whose sessions are gone.
std::vector<RecordedFile> frames_used_by_other_sessions(const std::filesystem::path& home,
                                                        const FrameUses* own);

// The files among `taken` (names below `images_dir` that an import took up,
// already present) that `used` (what the sessions' workflows held when the
// import started, or hold now) names: each as it is now, as the import that
// took it up placed it (see AddedFile), with no record of its own.
std::vector<AddedFile> identify_taken_up_files(const std::filesystem::path& manifest_path,
                                               const std::filesystem::path& images_dir,
                                               const std::vector<std::string>& taken,
                                               const std::vector<RecordedFile>& used);

// Removes `files`, the last first, each through the project folder it was
// placed in (AddedFile::project) wherever that folder stands now, under the
// lock of the manifest there that may record them, read at that moment: a
// file is removed only while it is still the very file placed, in the folder
// it was placed in, and no record but its own names it. A file another
// session's workflow still holds (see FrameUses; `own` is this session's
// record) stays, and while it is still this session's very file it gets the
// time that session knows it by, so that session takes it back in turn: the
// last workflow to let a picture go takes it back. A manifest that no
// longer exists records nothing; one that cannot be locked, or that does not
// read or parse, is returned as the failure (its own error) and none of the
// files it may record is removed. Stops at the first removal the system
// refuses: "failed to remove <path>".
Status take_back_added_files(const std::vector<AddedFile>& files, const FrameUses* own = nullptr);

// An import found `resolved` in the images folder, of which it placed only
// `added`: the others it found already present and marked as taken up (see
// import_image_file). Those among them that the workflow placed itself stay
// its own, recorded anew as they are now, so its take-back still removes them.
void renew_own_files_taken_up(TuiApp& app, const std::vector<std::string>& resolved,
                              const std::vector<std::string>& added);

// Files an import took up from other sessions' workflows (see
// identify_taken_up_files) join the workflow's own, but for those it holds
// already (which renew_own_files_taken_up keeps as its own).
void take_up_frames_of_other_sessions(TuiApp& app, std::vector<AddedFile> taken_up);

// The workflow saved `threshold` for `key` (none: its override removed): that
// record is the workflow's own.
void note_own_threshold(TuiApp& app, const std::string& key, std::optional<uint8_t> threshold);

// The workflow saved `composition` as the grid of `key` (none: its grid
// removed): that record is the workflow's own.
void note_own_composition(TuiApp& app, const std::string& key,
                          const std::optional<CompositionDef>& composition);

// What the workflow's create-animation job saved before it failed is the
// workflow's own: the copies it made join the files the workflow takes back,
// and the grids it wrote and the animation it recorded are their records.
void note_animation_writes(TuiApp& app, AnimationWrites written);

}  // namespace tallowick
