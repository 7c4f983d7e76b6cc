// Keeping the terminal UI in step with the open project's images folder, which
// other programs (or an import) may change behind its back: a cheap signature
// of the folder's image files, the count shown on Home, the full rescan the
// jobs run, and the main loop's watch step.
//
// Every walk here is the source listing's walk (walk_source_images): links are
// followed, a loop is an error, and only regular files with a supported
// extension count, so a FIFO named like an image is never opened. The watch
// step alone walks with SourceWalk::PassOver, so that Home counts the pictures
// it can reach past a link loop or a folder that may not be opened.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"
#include "project/project.h"
#include "project/source_images.h"
#include "tui/app/app.h"

namespace tallowick {

// The watch runs at most this often.
inline constexpr std::chrono::milliseconds kImagesCheckInterval{300};

// A 64-bit hash (SipHash-1-3, zero keys) over the path (below `dir`, so the
// folder gives one signature however it is reached), size and modification
// time (nanoseconds since 1970, 0 before it) of every supported image file, in
// walk order. Adding, removing, renaming, resizing or touching an image changes
// it; other files and folders do not. 0 when the folder's metadata cannot be
// read (a missing folder). A walk error fails with "failed while scanning
// <dir>"; `mode` tells which (walk_source_images). Keeps no list of files.
Result<uint64_t> images_dir_signature(const std::filesystem::path& dir,
                                      SourceWalk mode = SourceWalk::Strict);

// The number of supported image files below `dir`; 0 when the folder's metadata
// cannot be read. A walk error fails with "failed while scanning <dir>"; `mode`
// tells which (walk_source_images).
Result<uint64_t> count_source_images(const std::filesystem::path& dir,
                                     SourceWalk mode = SourceWalk::Strict);

// Sorts paths component by component, each component compared as bytes; a
// component that is a leading part of the other sorts first (so the files of a
// folder "x" come before a file "x.png", and "B.png" before "a.png").
void sort_source_paths(std::vector<std::filesystem::path>& paths);

// The full rescan of a project's images folder: walk ("failed while scanning
// <dir>", a missing folder included), sort, process_sources, glyph entries with
// the project's overrides, then the folder's signature and the glyph lock's
// code points. Runs on the jobs' worker threads with the job's own copy of
// the configuration.
Result<SourceRescan> scan_and_compose_sources(const ProjectConfig& config);
// The same for a `config` whose folders are reached through the project
// folder a job holds: the debug log names the sources below
// `shown_input_dir`, the images folder as the project names it.
Result<SourceRescan> scan_and_compose_held_sources(const ProjectConfig& config,
                                                   const std::filesystem::path& shown_input_dir);

// One watch step of the main loop at `now`:
// - no project open: source_count and images_signature cleared, images_scanned_at = now;
// - any of the five task slots busy: nothing (the jobs report their own results);
// - checked less than 300 ms ago: nothing;
// - else images_scanned_at = now; then, when the folder may have changed, the
//   signature is taken and, when it differs from the stored one, stored with
//   source_count recounted, both walks passing over link loops and folders
//   that may not be opened. A folder that is not there counts 0 and is marked
//   FolderMissing in images_watch.problem. A walk that fails (the folder
//   unreadable, a link in it dangling) marks it FolderUnreadable and drops the
//   stored signature, so the first look that can walk it again recounts;
//   source_count keeps its old number meanwhile, which Home does not show.
// The folder may have changed when its change notifications (FolderWatch, kept
// in images_watch) say so; the first look at a folder starts them and rescans,
// and so does a look after they were lost (an overflow, the folder moved).
// Where they are not available, and while the folder cannot be counted, the
// folder is walked at every look, so an idle session walks its images folder
// only where notifications are missing or the folder cannot be counted. A
// change the notifications cannot see (a picture outside the folder that a link
// in it points to, rewritten in place) shows at the next change in the folder.
// The glyph list is never reloaded here.
void check_images_folder(TuiApp& app, Instant now);

// Why Home cannot show a count of the open project's pictures: the problem the
// last look at its images folder met; nullopt when that look could count it,
// or looked at another folder (a project opened since), or no project is open.
std::optional<ImagesCountProblem> images_count_problem(const TuiApp& app);

}  // namespace tallowick
