// The files a creation workflow's imports placed in the images folder: how
// they are recorded when placed, and how a discard takes them back.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/no_follow_folder.h"
#include "project/manifest.h"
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

// Removes `files`, the last first, each through the project folder it was
// placed in (AddedFile::project) wherever that folder stands now, under the
// lock of the manifest there that may record them, read at that moment: a
// file is removed only while it is still the very file placed, in the folder
// it was placed in, and no record but its own names it. A manifest that no
// longer exists records nothing; one that cannot be locked, or that does not
// read or parse, is returned as the failure (its own error) and none of the
// files it may record is removed. Stops at the first removal the system
// refuses: "failed to remove <path>".
Status take_back_added_files(const std::vector<AddedFile>& files);

// An import found `resolved` in the images folder, of which it placed only
// `added`: the others it found already present and marked as taken up (see
// import_image_file). Those among them that the workflow placed itself stay
// its own, recorded anew as they are now, so its take-back still removes them.
void renew_own_files_taken_up(TuiApp& app, const std::vector<std::string>& resolved,
                              const std::vector<std::string>& added);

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
