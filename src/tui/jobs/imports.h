// Files dropped or pasted on the terminal: the paths in the text, their import
// into the open project's images folder, and the two worker jobs that import
// for the creation workflows (still images on slot 4, animation media cut into
// frames on slot 3).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "media/media_import_report.h"
#include "project/manifest.h"
#include "project/project.h"
#include "tui/app/app.h"
#include "tui/model/placed_files.h"

namespace tallowick {

// The paths a dropped or pasted text names, in the order first met, without
// duplicates (compared byte for byte). Never touches the file system and never
// fails; an empty list means the text named nothing.
//
// Line feeds, CR LF and lone CR end lines, and a line feed goes before every
// "file://" so URLs run together split. Each trimmed line yields itself (so a
// path with unescaped blanks survives) and then its words: white space
// separates, single and double quotes group, a backslash keeps a following
// blank, quote, backslash or tab. Each candidate is trimmed, loses trailing
// NULs and one pair of surrounding quotes; a "file://" URL loses "localhost"
// and has its percent escapes decoded (a path holding a NUL after that keeps
// it, so that the importer can refuse it whole); any other candidate has its
// escape backslashes removed.
std::vector<std::filesystem::path> parse_drop_payload(std::string_view payload);

// Copies the image files `payload` names into `images_dir` (created first,
// with its parents) and counts what happened. For each path, in order:
// - no existing regular file (missing, a folder, a FIFO, unreadable
//   metadata), no file name, or a NUL byte in it: `missing`;
// - not png, jpg, jpeg, bmp, gif, webp, svg or avif (any case): `unsupported`;
// - the file itself already in the folder under its name (same canonical
//   path): `already_present`, its key listed in `resolved_paths`;
// - else written under its name (AVIF converted to "<stem>.png"), or under
//   "<stem>-N.<ext>" with the first free N when the name is taken (`renamed`),
//   provided it is a picture that decodes (picture_decodes; an AVIF file is
//   checked by its conversion), else it is `unsupported` and nothing is copied.
//   The name is claimed by an exclusive create before anything is written, so
//   no file is ever overwritten, even one created meanwhile. With grayscale
//   enabled, a PNG, JPEG or BMP copy is then processed (a failure of that is
//   ignored). No copy is readable by more people than its source. Its key goes to `resolved_paths`
//   and `added_paths`.
// Fails with "failed to create <dir>", "drop did not include readable file
// paths", "failed to import <source> into <destination>" or the AVIF
// conversion's error; files written before a failure stay. A request to stop
// (shutdown_requested) ends it before the next file, or within a copy, which
// then goes: the summary returned tells the files copied whole so far.
// `record` is told of each copy right before it takes its name and once it
// has it (again once its grayscale processing rewrote it).
Result<FileImportSummary> import_dropped_files(const std::filesystem::path& images_dir,
                                               std::string_view payload,
                                               const AnimationImportProcessingOptions& options,
                                               const PlacedPictures::Record& record = {});

// A workflow's import job calls one of these with the job's record of what it
// places (see ImportRecord), which the real ones keep from before each picture
// takes its name.
using ImportDroppedFilesFunction = std::function<Result<FileImportSummary>(
    const std::filesystem::path&, std::string_view, const AnimationImportProcessingOptions&,
    ImportRecord&)>;
using ImportAnimationMediaFunction = std::function<Result<MediaImportReport>(
    const std::filesystem::path&, std::string_view, const AnimationImportProcessingOptions&,
    ImportRecord&)>;
using ScanAndComposeSourcesFunction = std::function<Result<SourceRescan>(const ProjectConfig&)>;

// The functions the imports call; the real ones unless a test replaced them.
// A starter copies the ones its job needs when it starts the job.
struct ImportJobFunctions {
  ImportDroppedFilesFunction import_dropped_files;
  ImportAnimationMediaFunction import_animation_media;
  ScanAndComposeSourcesFunction scan_and_compose_sources;
};

// The functions in force (UI thread only).
const ImportJobFunctions& import_job_functions();

// Replaces the import functions for the scope's life (tests); members left
// empty stay the real ones.
class ScopedImportJobFunctions {
 public:
  explicit ScopedImportJobFunctions(ImportJobFunctions replacement);
  ~ScopedImportJobFunctions();
  ScopedImportJobFunctions(const ScopedImportJobFunctions&) = delete;
  ScopedImportJobFunctions& operator=(const ScopedImportJobFunctions&) = delete;

 private:
  ImportJobFunctions saved_;
};

// Slot 4's body: imports `payload` into `images_dir` and sends Imported with
// the summary and the files it added as placed (their records in the manifest
// `manifest_path` read before the import, none when empty) and the job's
// record of them (see ImportRecord), or Failed with the error's outermost
// message, once; a message the UI no longer waits for is dropped.
void run_file_import_job(Sender<ImportOutcome> sender, std::filesystem::path images_dir,
                         std::string payload, AnimationImportProcessingOptions options,
                         ImportDroppedFilesFunction import,
                         std::filesystem::path manifest_path = {});

// "animation media import: <media> media processed, <frames> extracted frames,
// <a> added, <r> renamed, <p> already present, <u> unsupported, <m> missing"
std::string media_import_status_text(const MediaImportReport& report);

// Slot 3's body: imports the media `payload` names into the project's images
// folder, rescans the project when anything resolved, and sends Imported (the
// report's lists and counters, the rescan, the status text, the folder it
// imported into and the files it added as placed, with their records in the
// manifest `manifest_path` read before the import, and the job's record of
// them: see ImportRecord) or Failed with the
// outermost message of the import's or the rescan's error, once. A rescan cut
// short by a stop takes back the files the import added.
void run_animation_media_import_job(Sender<MediaImportOutcome> sender, ProjectConfig config,
                                    std::string payload, AnimationImportProcessingOptions options,
                                    ImportAnimationMediaFunction import,
                                    ScanAndComposeSourcesFunction scan,
                                    std::filesystem::path manifest_path = {});

}  // namespace tallowick
