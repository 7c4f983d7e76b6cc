// Frames of videos (through ffmpeg) and animated GIFs (through the GIF decoder),
// extracted into a private temporary folder and imported into the images folder
// under stable names: <stem>--tlw-<8 hex id>-f<6+ digit frame>.png.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/image_import.h"
#include "media/media_import_report.h"
#include "platform/no_follow_folder.h"
#include "project/manifest.h"

namespace tallowick {

// The limits of one media import: frames per call and per video or GIF.
inline constexpr uint64_t kMaxExtractedFramesPerImport = 3000;
inline constexpr uint64_t kMaxFramesPerMediaItem = 1200;

// Owns one temporary frame folder, held open with its kernel lock for the
// guard's life (so that no other process, in any process namespace, takes it
// for abandoned); dropping it removes the folder and its files, never through
// a link (a failure to remove is ignored).
class FrameExtractDir {
 public:
  explicit FrameExtractDir(NoFollowFolder folder) : folder_(std::move(folder)) {}
  FrameExtractDir(FrameExtractDir&& other) noexcept : folder_(std::move(other.folder_)) {
    other.folder_.reset();
  }
  FrameExtractDir& operator=(FrameExtractDir&& other) noexcept;
  FrameExtractDir(const FrameExtractDir&) = delete;
  FrameExtractDir& operator=(const FrameExtractDir&) = delete;
  ~FrameExtractDir();

  const std::filesystem::path& path() const;

 private:
  void remove();
  std::optional<NoFollowFolder> folder_;
};

// A frame folder and its frame files in frame order.
struct ExtractedFrames {
  FrameExtractDir dir;
  std::vector<std::filesystem::path> frames;
};

// Creates "tallowick-frame-extract-<kind>-<process id>-<nanoseconds>" in the
// system temporary folder with mode 0700 by an exclusive create and holds it
// (see FrameExtractDir); a name already there (folder or link) is never used,
// nor one another process took meanwhile: a new name is drawn instead. Fails
// with "failed to create <folder>". Abandoned frame folders are removed first.
Result<FrameExtractDir> create_frame_extract_dir(std::string_view kind);

// A process killed while it extracted frames (its folder's guard never ran)
// leaves its frame folder behind: removes, from the system temporary folder,
// the frame folders that are abandoned (judged as platform/leftovers.h says:
// by the kernel lock their owner holds where locks work, else by the process
// id in their name and their age), with everything in them, never through a
// link; and anything else under such a name (a link is removed itself) whose
// process no longer runs here. Failures leave them for later.
void remove_abandoned_frame_extract_dirs();

// At most `max_frames` frames of a video as 000001.png, ... through ffmpeg.
Result<ExtractedFrames> extract_video_frames(const std::filesystem::path& video,
                                             uint64_t max_frames);
// At most `max_frames` frames of a GIF, each the full canvas composed by the
// GIF's disposal rules; frames past the limit are never decoded. A request to
// stop (shutdown_requested) fails it with shutdown_error before the next frame
// (the frame folder goes with its guard).
Result<ExtractedFrames> extract_gif_frames(const std::filesystem::path& gif, uint64_t max_frames);

// The media stem of a source: its file stem with only ASCII letters (lower-cased),
// digits, '-' and '_' kept; "media" when nothing is left.
std::string media_stem(const std::filesystem::path& source);
// Low 32 bits of FNV-1a over the path text (lossy UTF-8), the size (u64 LE) and
// the modification time in nanoseconds since 1970 (u128 LE, 0 before 1970).
uint32_t media_id(const std::filesystem::path& source, uint64_t size, uint64_t modified_nanos);
// "<stem>--tlw-<id as 8 hex digits>-f<n as 6+ digits>.png"
std::string imported_frame_name(std::string_view stem, uint32_t id, uint64_t frame_number);

// Names, optionally grayscale-processes (in the frame folder) and imports every
// frame into `images_dir`, counting each in report.extracted_frames. Fails with
// "<source> had zero extractable frames" for an empty list and with the
// import-wide limit message once 3000 frames are in; a request to stop
// (shutdown_requested) fails it with shutdown_error before the next frame.
// Each frame file written is added to `placed` when given.
Status import_extracted_frames(const std::filesystem::path& images_dir,
                               const std::filesystem::path& source,
                               const std::vector<std::filesystem::path>& frames,
                               const AnimationImportProcessingOptions& options,
                               MediaImportReport& report, PlacedPictures* placed = nullptr);

// "drop exceeded total extracted frame limit (3000)"
Error frame_limit_error();

// How many frames the next video or GIF may yield once `extracted_so_far`
// frames are in: the smaller of what the import has left and 1200; the limit
// error once 3000 are in.
Result<uint64_t> media_item_frame_limit(uint64_t extracted_so_far);

}  // namespace tallowick
