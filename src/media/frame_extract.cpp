#include "media/frame_extract.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/fnv1a.h"
#include "base/text.h"
#include "imaging/png_writer.h"
#include "imaging/raster.h"
#include "media/grayscale.h"
#include "media/image_import.h"
#include "media/image_pipeline.h"
#include "media/media_files.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/owned_folder.h"
#include "platform/process.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"

namespace tallowick {

namespace fs = std::filesystem;

FrameExtractDir& FrameExtractDir::operator=(FrameExtractDir&& other) noexcept {
  if (this != &other) {
    remove();
    folder_ = std::move(other.folder_);
    other.folder_.reset();
  }
  return *this;
}

FrameExtractDir::~FrameExtractDir() { remove(); }

const fs::path& FrameExtractDir::path() const {
  static const fs::path kNone;
  return folder_ ? folder_->path() : kNone;
}

void FrameExtractDir::remove() {
  if (!folder_) return;
  (void)remove_owned_folder(std::move(*folder_));
  folder_.reset();
}

Error frame_limit_error() {
  return Error(
      fmt::format("drop exceeded total extracted frame limit ({})", kMaxExtractedFramesPerImport));
}

Result<uint64_t> media_item_frame_limit(uint64_t extracted_so_far) {
  if (extracted_so_far > kMaxExtractedFramesPerImport - 1) return fail(frame_limit_error());
  return std::min(kMaxExtractedFramesPerImport - extracted_so_far, kMaxFramesPerMediaItem);
}

namespace {

// The system temporary folder, absolute.
fs::path temporary_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return fs::absolute(temp, ec);
}

}  // namespace

void remove_abandoned_frame_extract_dirs() {
  LeftoverFolders frames;
  frames.names = [](std::string_view name) -> std::optional<LeftoverName> {
    const std::optional<uint64_t> maker = frame_extract_dir_owner(name);
    if (!maker) return std::nullopt;
    return LeftoverName{maker};
  };
  // No extraction makes anything but a folder under such a name: a link or a
  // file there whose process is gone is only debris, removed itself.
  frames.remove_other_entries = true;
  remove_abandoned_folders(temporary_folder(), frames);
}

Result<FrameExtractDir> create_frame_extract_dir(std::string_view kind) {
  remove_abandoned_frame_extract_dirs();
  std::error_code ec;
  const fs::path temp = temporary_folder();
  constexpr int kAttempts = 64;
  fs::path dir;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // A clash (a folder or link left there, or the same clock reading) draws a
    // new name; the attempt number keeps names moving under a frozen clock.
    dir = temp / fmt::format("{}{}-{}-{}", kFrameExtractPrefix, kind, current_process_id(),
                             unix_nanos() + attempt);
    fs::create_directories(temp, ec);
    auto created = create_private_dir(dir);
    if (!created) return fail(context_failed_to_create_dir(std::move(created).error(), dir));
    if (!*created) continue;
    auto held = hold_owned_folder(dir);
    if (!held) {
      std::error_code ignored;
      fs::remove(dir, ignored);
      return fail(context_failed_to_create_dir(std::move(held).error(), dir));
    }
    if (*held) {
      // Its maker recorded, with the kernel lock it holds on it and through
      // which view: a later sweep in any process namespace tells once this
      // process ended.
      record_maker((*held)->descriptor());
      (void)record_kernel_lock((*held)->descriptor());
      return FrameExtractDir(std::move(**held));
    }
    // Another process judging the new folder holds it or has removed it: the
    // empty folder goes, and another name is drawn.
    std::error_code ignored;
    fs::remove(dir, ignored);
  }
  return fail(
      context_failed_to_create_dir(os_error(std::make_error_code(std::errc::file_exists)), dir));
}

Result<ExtractedFrames> extract_video_frames(const fs::path& video, uint64_t max_frames) {
  FrameExtractDir dir = TRY(create_frame_extract_dir("video"));
  const fs::path pattern = dir.path() / "%06d.png";
  const auto ffmpeg = find_ffmpeg();
  constexpr const char* kNoFfmpeg = "ffmpeg not found; install ffmpeg to import video files";
  if (!ffmpeg) return fail(kNoFfmpeg);
  // Only whether it starts counts: a probe that ran, however it ended, found
  // the program; one cut short because this program is ending is a stop.
  if (!run_process({ffmpeg->string(), "-version"})) {
    if (shutdown_requested()) return fail(shutdown_error());
    return fail(kNoFfmpeg);
  }

  // Absolute paths, so a file name such as "concat:x" cannot choose a protocol.
  std::error_code ec;
  const fs::path input = fs::absolute(video, ec);
  auto run = run_process({ffmpeg->string(), "-v", "error", "-i", input.string(), "-vsync", "0",
                          "-start_number", "1", "-frames:v", std::to_string(max_frames),
                          pattern.string()});
  if (!run) return fail(context_failed_to_run_ffmpeg_for_path(std::move(run).error(), video));
  if (!run->success()) {
    return fail(fmt::format("video frame extraction failed for {}: {}", video.string(),
                            ffmpeg_failure_text(*run)));
  }

  std::vector<fs::path> frames;
  fs::directory_iterator it(dir.path(), ec);
  if (ec) return fail(context_failed_to_scan_extracted_frames_in_dir(os_error(ec), dir.path()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(os_error(ec));
    const auto ext = file_name_extension(it->path());
    if (ext && utf8_valid(*ext) && ascii_lower(*ext) == "png") frames.push_back(it->path());
  }
  if (ec) return fail(os_error(ec));
  std::sort(frames.begin(), frames.end());
  return ExtractedFrames{std::move(dir), std::move(frames)};
}

Result<ExtractedFrames> extract_gif_frames(const fs::path& gif, uint64_t max_frames) {
  TRY(check_source_file_size(gif));
  std::vector<uint8_t> bytes =
      TRY_WRAP(read_file_byte_vector(gif), context_failed_to_open_path, gif);
  const auto limit = static_cast<uint32_t>(std::min<uint64_t>(max_frames, UINT32_MAX));
  GifFrames decoder =
      TRY_WRAP(GifFrames::open(std::move(bytes), limit), context_failed_to_decode_gif, gif);
  FrameExtractDir dir = TRY(create_frame_extract_dir("gif"));
  std::vector<fs::path> frames;
  for (uint32_t i = 0; i < decoder.frame_count(); ++i) {
    // A program that is ending cuts no more frames; the guard removes those
    // written so far.
    if (shutdown_requested()) return fail(shutdown_error());
    RgbaImage frame =
        TRY_WRAP(decoder.read_frame(i), context_failed_to_decode_gif_frame, size_t{i} + 1, gif);
    const fs::path file = dir.path() / fmt::format("{:06}.png", uint64_t{i} + 1);
    auto png = encode_png_direct(frame.width, frame.height, 4, frame.pixels);
    Status written = png ? write_new_file(file, *png) : Status(png.error());
    if (!written) return fail(context_failed_to_write_gif_frame(std::move(written).error(), file));
    frames.push_back(file);
  }
  return ExtractedFrames{std::move(dir), std::move(frames)};
}

std::string media_stem(const fs::path& source) {
  const std::string stem = source.filename().stem().string();
  std::string out;
  if (utf8_valid(stem)) {
    for (char c : stem) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
        out.push_back(c);
      } else if (c >= 'A' && c <= 'Z') {
        out.push_back(ascii_lower(c));
      }
    }
  }
  return out.empty() ? "media" : out;
}

uint32_t media_id(const fs::path& source, uint64_t size, uint64_t modified_nanos) {
  const std::string text = lossy_utf8(source.string());
  uint64_t hash = fnv1a64({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  uint8_t le[16] = {};
  for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(size >> (8 * i));
  hash = fnv1a64({le, 8}, hash);
  for (int i = 0; i < 16; ++i) le[i] = i < 8 ? static_cast<uint8_t>(modified_nanos >> (8 * i)) : 0;
  hash = fnv1a64({le, 16}, hash);
  return static_cast<uint32_t>(hash);
}

std::string imported_frame_name(std::string_view stem, uint32_t id, uint64_t frame_number) {
  return fmt::format("{}--tlw-{:08x}-f{:06}.png", stem, id, frame_number);
}

Status import_extracted_frames(const fs::path& images_dir, const fs::path& source,
                               const std::vector<fs::path>& frames,
                               const AnimationImportProcessingOptions& options,
                               MediaImportReport& report, PlacedPictures* placed) {
  if (frames.empty()) {
    return fail(fmt::format("{} had zero extractable frames", lossy_utf8(source.string())));
  }
  std::error_code ec;
  const auto status = fs::status(source, ec);
  const uint64_t size = ec ? 0 : fs::file_size(source, ec);
  if (ec || !fs::exists(status)) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return fail(context_failed_to_read_path(os_error(ec), source));
  }
  const auto modified = fs::last_write_time(source, ec);
  if (ec) return fail(context_failed_to_read_path(os_error(ec), source));
  const auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const uint32_t id = media_id(source, size, nanos < 0 ? 0 : static_cast<uint64_t>(nanos));
  const std::string stem = media_stem(source);

  uint64_t n = 0;
  for (const fs::path& frame : frames) {
    ++n;
    // A program that is ending copies no more frames; those copied so far are
    // in the report's lists and in `placed` already.
    if (shutdown_requested()) return fail(shutdown_error());
    if (report.extracted_frames >= kMaxExtractedFramesPerImport) return fail(frame_limit_error());
    if (options.grayscale_enabled) TRY(apply_grayscale_processing(frame, options));
    TRY(import_image_file(images_dir, frame, fs::path(imported_frame_name(stem, id, n)), report,
                          false, placed));
    ++report.extracted_frames;
  }
  return {};
}

}  // namespace tallowick
