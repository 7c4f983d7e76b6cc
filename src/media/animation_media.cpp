/*
 * Turns drop text or a list of paths into pictures in the images folder. Text passes through
 * normalise, split_words and word_to_path, and each resulting path goes to import_one, which
 * copies a still image or extracts frames and imports those. One report and one PlacedPictures run
 * through the whole call: the report's frame count limits later items, and the placed files stay
 * subject to removal on a stop until keep is called.
 */
#include "media/animation_media.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <system_error>

#include "base/text.h"
#include "media/frame_extract.h"
#include "media/image_import.h"
#include "media/media_files.h"
#include "platform/atomic_write.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    utf8proc_uint8_t buf[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

bool is_escapable(char32_t c) {
  return c == U' ' || c == U'"' || c == U'\'' || c == U'\\' || c == U'\t';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stage A: line breaks become spaces; every "file://" starts a new word.
std::u32string normalise(std::u32string text) {
  for (char32_t& c : text) {
    if (c == U'\r' || c == U'\n') c = U' ';
  }
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 7, U"file://") == 0) out.push_back(U'\n');
    out.push_back(text[i]);
  }
  return out;
}

// Stage B: shell-like words.
std::vector<std::u32string> split_words(const std::u32string& text) {
  // Quotes are dropped as they toggle, so "a b"c gives the single word a bc. A quote left open
  // runs to the end of the text, and an empty pair yields no word.
  std::vector<std::u32string> words;
  std::u32string word;
  bool in_double = false;
  bool in_single = false;
  bool escape = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (escape) {
      word.push_back(c);
      escape = false;
    } else if (c == U'"') {
      if (in_single) {
        word.push_back(c);
      } else {
        in_double = !in_double;
      }
    } else if (c == U'\'') {
      if (in_double) {
        word.push_back(c);
      } else {
        in_single = !in_single;
      }
    } else if (c == U'\\') {
      if (in_single || i + 1 >= text.size()) {
        word.push_back(c);
      } else if (is_escapable(text[i + 1])) {
        escape = true;
      } else {
        word.push_back(c);
      }
    } else if (is_unicode_whitespace(c)) {
      if (in_double || in_single) {
        word.push_back(c);
      } else if (!word.empty()) {
        words.push_back(std::move(word));
        word.clear();
      }
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%20" becomes byte 32, a space, while a cut-off "%2"
    // or a bad "%zz" is kept as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Decoded only once all bytes are gathered, because a character such as "%C3%A9" spans several
  // escapes.
  return lossy_utf8(bytes);
}

// Stage C: one word to at most one path.
std::optional<std::string> word_to_path(const std::u32string& raw) {
  size_t begin = 0;
  size_t end = raw.size();
  while (begin < end && is_unicode_whitespace(raw[begin])) ++begin;
  while (end > begin && is_unicode_whitespace(raw[end - 1])) --end;
  std::u32string word = raw.substr(begin, end - begin);
  if (word.empty()) return std::nullopt;
  while (!word.empty() && word.back() == U'\0') word.pop_back();
  if (word.empty()) return std::nullopt;
  // Quotes can survive the split when they were escaped or nested in the other kind. The size test
  // keeps a lone quote from counting as both ends.
  if (word.size() >= 2 && ((word.front() == U'"' && word.back() == U'"') ||
                           (word.front() == U'\'' && word.back() == U'\''))) {
    word = word.substr(1, word.size() - 2);
  }
  // An empty string, unlike nullopt, stays in the list and is later counted as missing.
  if (word.empty()) return std::string();
  if (word.starts_with(U"file://")) {
    std::u32string rest = word.substr(7);
    if (rest.starts_with(U"localhost")) rest = rest.substr(9);
    return percent_decode(encode(rest));
  }
  std::u32string out;
  for (size_t i = 0; i < word.size(); ++i) {
    if (word[i] == U'\\' && i + 1 < word.size() && is_escapable(word[i + 1])) {
      out.push_back(word[i + 1]);
      ++i;
    } else {
      out.push_back(word[i]);
    }
  }
  return encode(out);
}

// Missing and unsupported items are counted and return success, so the remaining paths are still
// imported; an error from here ends the whole call.
Status import_one(const fs::path& images_dir, const fs::path& path,
                  const AnimationImportProcessingOptions& options, MediaImportReport& report,
                  PlacedPictures& placed) {
  std::error_code ec;
  // A folder, or a path whose status cannot be read, also counts as missing.
  if (path.empty() || !fs::is_regular_file(path, ec)) {
    ++report.missing;
    return {};
  }
  const auto ext = file_name_extension(path);
  if (!ext || !utf8_valid(*ext)) {
    ++report.unsupported;
    return {};
  }
  const auto kind = media_kind_for_extension(ascii_lower(*ext));
  if (!kind) {
    ++report.unsupported;
    return {};
  }
  if (*kind == MediaKind::StillImage) {
    return import_image_file(images_dir, path, std::nullopt, report, true, &placed);
  }
  ++report.media_processed;
  // The budget is shared by the whole call: each item gets the smaller of the per-item maximum and
  // what earlier items left, and fails here once nothing is left.
  const uint64_t limit = TRY(media_item_frame_limit(report.extracted_frames));
  // The extraction folder lives until the frames are imported and is removed on
  // every path out of this function.
  ExtractedFrames extracted = *kind == MediaKind::Video ? TRY(extract_video_frames(path, limit))
                                                        : TRY(extract_gif_frames(path, limit));
  return import_extracted_frames(images_dir, path, extracted.frames, options, report, &placed);
}

}  // namespace

std::optional<MediaKind> media_kind_for_extension(std::string_view ext) {
  for (std::string_view video : {"webm", "mp4", "mov", "mkv", "avi", "m4v"}) {
    if (ext == video) return MediaKind::Video;
  }
  // Tested before the still images, so a GIF always goes to frame extraction.
  if (ext == "gif") return MediaKind::Gif;
  // The image check takes a path, so the bare extension is given a dummy file name, such as x.png.
  if (is_supported_image_extension(fs::path(fmt::format("x.{}", ext)))) {
    return MediaKind::StillImage;
  }
  return std::nullopt;
}

std::vector<fs::path> split_drop_text(std::string_view text) {
  std::vector<fs::path> paths;
  for (const std::u32string& word : split_words(normalise(lossy_utf8_code_points(text)))) {
    if (auto path = word_to_path(word)) paths.emplace_back(std::move(*path));
  }
  return paths;
}

Result<MediaImportReport> import_animation_media(const fs::path& images_dir,
                                                 std::string_view drop_text,
                                                 const AnimationImportProcessingOptions& options) {
  std::error_code ec;
  fs::create_directories(images_dir, ec);
  if (ec) return fail(context_failed_to_create_dir(os_error(ec), images_dir));
  return import_animation_media_paths(images_dir, split_drop_text(drop_text), options);
}

Result<MediaImportReport> import_animation_media_paths(
    const fs::path& images_dir, const std::vector<fs::path>& paths,
    const AnimationImportProcessingOptions& options) {
  PlacedPictures placed;
  // An early return here skips keep, leaving the placed files to the clean-up in the destructor of
  // PlacedPictures.
  MediaImportReport report = TRY(import_animation_media_paths(images_dir, paths, options, placed));
  placed.keep();
  return report;
}

// Does not call keep itself: the caller must do so once the result is recorded, or a stop removes
// the files when `placed` goes.
Result<MediaImportReport> import_animation_media_paths(
    const fs::path& images_dir, const std::vector<fs::path>& paths,
    const AnimationImportProcessingOptions& options, PlacedPictures& placed) {
  std::error_code ec;
  fs::create_directories(images_dir, ec);
  if (ec) return fail(context_failed_to_create_dir(os_error(ec), images_dir));
  if (paths.empty()) return fail("drop did not include readable file paths");
  // Copies whose import was killed before they were whole.
  remove_abandoned_temporary_files(images_dir);
  // Shared by all items, so its counts and the frame limit cover the call as a whole.
  MediaImportReport report;
  for (const fs::path& path : paths) {
    // A program that is ending begins no further item.
    if (shutdown_requested()) return fail(shutdown_error());
    TRY(import_one(images_dir, path, options, report, placed));
  }
  return report;
}

}  // namespace tallowick
