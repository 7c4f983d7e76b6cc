// Bringing one image file into a project's images folder: its name there,
// recognising a file already present, a free "-N" name when the natural one is
// taken, and AVIF to PNG through ffmpeg.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "media/media_import_report.h"
#include "platform/file_io.h"

namespace tallowick {

// The files an import has placed in a project's images folder so far. An
// import stopped early (the program is ending: shutdown_requested) leaves none
// of the pictures and frames it placed unless the manifest that records them
// was saved: the guard removes them when it goes, unless it was told they are
// kept. An import that fails leaves them, each whole, where they are: the
// failure's text says that imported files were retained. Removal failures are
// ignored.
//
// An import that writes under a hold on its project gives the check of its
// hold and its manifest lock (still_held of the ManifestLock) as `may_place`:
// right before each picture is placed, before_placing asks it, and where
// either is lost it takes back
// every picture placed so far and fails with the check's failure, so nothing
// more is written. Such an import also gives, as `record`, what records each
// picture right before it takes its name and again once placed
// (ProjectWorkHold::note_placing and note_placed), so that one killed
// before its manifest save leaves its pictures known to the next process
// holding the project, and what lets that record go (forget_placed) once the
// pictures are kept or removed.
class PlacedPictures {
 public:
  struct Record {
    std::function<Status(const std::filesystem::path&)> placed;
    std::function<void()> settled;
    // A picture whole and open as the descriptor is about to take the name.
    std::function<Status(const std::filesystem::path&, int)> placing;
  };
  PlacedPictures() = default;
  explicit PlacedPictures(std::function<Status()> may_place, Record record = {})
      : may_place_(std::move(may_place)), record_(std::move(record)) {}
  ~PlacedPictures();
  PlacedPictures(const PlacedPictures&) = delete;
  PlacedPictures& operator=(const PlacedPictures&) = delete;

  // Called right before each picture is placed (see above).
  Status before_placing();
  // What a picture's copy or conversion is told right before it takes the
  // name `at` (see copy_into_new_file): the picture is recorded under that
  // name first, so that an import killed once the name is taken leaves it
  // known to the next process holding the project, as one killed later does.
  // A record that cannot be written is left as add leaves it.
  BeforeNaming before_naming(std::filesystem::path at);
  // A picture was placed, whole, at `placed`. A record that cannot be
  // written leaves it known to this process alone, as an import without a
  // hold.
  void add(std::filesystem::path placed);
  // The picture placed at `placed` was written again (its grayscale
  // processing): recorded anew as it is now.
  void rewritten(const std::filesystem::path& placed) {
    if (record_.placed) (void)record_.placed(placed);
  }
  // The files are whole and recorded (or not this import's to remove): the
  // guard lets go of them even on a stop.
  void keep();
  // Removes the files now, newest first.
  void remove();

 private:
  std::function<Status()> may_place_;
  Record record_;
  std::vector<std::filesystem::path> placed_;
};

// Whether the file holds a picture the glyph pipeline reads: an SVG (by its
// extension) that renders, any other file a raster whose content decodes. A
// file named like a picture that is none (a saved web page called photo.png)
// gives false, as does one that cannot be read.
bool picture_decodes(const std::filesystem::path& path);

// True when the file name's extension (text after its last '.', none for a name
// whose only '.' leads) is png, jpg, jpeg, bmp, webp, avif or svg, ASCII case ignored.
bool is_supported_image_extension(const std::filesystem::path& path);

// `path` without the leading `root` when it lies under it (component-wise), else
// the whole path; lossy UTF-8 with every '\' made '/'.
std::string project_relative_path(const std::filesystem::path& root,
                                  const std::filesystem::path& path);

// The name a source gets in the images folder: an AVIF file (any case) becomes
// its stem (or "glyph") + ".png"; any other keeps its file name. None without one.
std::optional<std::filesystem::path> imported_file_name(const std::filesystem::path& source);

// "missing file name for " + path
Error missing_file_name_error(const std::filesystem::path& path);

// The ffmpeg program: on Windows PATH folders with each PATHEXT extension (never
// the bare name); elsewhere the bare name as an executable regular file on PATH.
std::optional<std::filesystem::path> find_ffmpeg();

struct ProcessOutput;

// What an ffmpeg run that did not succeed says after "... failed for <path>: ":
// its standard error, decoded (invalid sequences replaced) and trimmed; for a
// run that a signal ended, that end ("killed by signal 9 (SIGKILL)") comes
// first, followed by ": " and the standard error when there is any.
std::string ffmpeg_failure_text(const ProcessOutput& run);

// Writes the AVIF source's first frame as PNG into the new file `target`, which
// takes that name only once whole and never replaces what is there: false when
// something holds the name (nothing is left then). ffmpeg writes into a private
// folder of the system's temporary folder (a frame folder of kind "avif", see
// create_frame_extract_dir), never beside the target: no other program is
// handed the target's folder, which may be reachable by this process alone.
// The converted picture is then copied to the target as copy_into_new_file
// copies any picture, and the private folder goes.
// Fails with "ffmpeg not found; install ffmpeg to import AVIF images", "failed
// to import <source> into <target>" (no private folder could be made), "failed
// to run ffmpeg for <source>", "AVIF conversion failed for <source>: " +
// ffmpeg_failure_text or "failed to place converted AVIF at <target>"; no temporary
// file survives a failure. `before_naming` is told of the whole picture
// before it takes its name, as copy_into_new_file tells it.
Result<bool> convert_avif_to_png(const std::filesystem::path& source,
                                 const std::filesystem::path& target,
                                 const BeforeNaming& before_naming = {});

// Imports `source` into `images_dir` under `file_name` (else imported_file_name)
// and records the outcome in `report`. Never overwrites: the picture (a copy as
// copy_into_new_file makes it, an AVIF source's conversion) takes its name only
// once whole and never replaces what is there, and a name taken meanwhile
// moves on to the next number. An identical file already at the name is used
// and marked as taken up (its modification time moved on), so that the import
// that placed it, in another session, no longer takes it back as its own.
// With `check_extension`, a source of an
// unsupported extension is only counted. A file written is added to `placed`
// when given, which is asked first (PlacedPictures::before_placing).
Status import_image_file(const std::filesystem::path& images_dir,
                         const std::filesystem::path& source,
                         const std::optional<std::filesystem::path>& file_name,
                         MediaImportReport& report, bool check_extension,
                         PlacedPictures* placed = nullptr);

}  // namespace tallowick
