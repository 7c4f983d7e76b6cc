// Raster formats: sniffing by signature, decoding to 8-bit RGBA, encoding back,
// and the frames of animated GIFs. Every function is safe to call from many
// threads at once; the decoder library starts on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "imaging/rgba_image.h"

namespace tallowick {

// Formats we recognise. The first five decode and encode; the others are known
// only so that a file of theirs is refused by name instead of misread.
enum class ImageFormat {
  Png,
  Jpeg,
  Gif,
  Bmp,
  WebP,
  Tiff,
  Ico,
  Avif,
  Qoi,
  Pnm,
  Tga,
  Dds,
  Hdr,
  OpenExr,
  Farbfeld,
};

// "PNG", "JPEG", ... for messages.
std::string_view image_format_name(ImageFormat format);
// True for the formats that decode and encode.
bool is_codec_format(ImageFormat format);

// The format whose signature starts `bytes`, if any.
std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes);
// The format named by the path's extension, ASCII case ignored, if any.
std::optional<ImageFormat> image_format_from_extension(const std::filesystem::path& path);

// Decodes `bytes` as `format` into 8-bit sRGB RGBA (a GIF gives its first frame).
// The picture's size is checked against the memory budget before any pixel is
// decoded. Errors carry the decoder's own message, or png_chunk_beyond_file's.
Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, ImageFormat format);

// The width and height of the picture in `bytes` (a GIF's first frame) from its
// header, without decoding a pixel. Errors carry the decoder's own message; a
// PNG with a chunk that runs far past the end of the file is refused here (see
// png_chunk_beyond_file).
struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  // For a PNG, the rows its decoder holds besides the RGBA it gives: all of them,
  // at their sample size, when the file is interlaced. Zero for other formats.
  uint64_t decoder_bytes = 0;
  bool operator==(const ImageSize&) const = default;
};
Result<ImageSize> probe_image_size(std::span<const uint8_t> bytes, ImageFormat format);

// Encodes `image` in `format` with the encoder's default settings. JPEG is
// written as RGB, the alpha channel dropped.
Result<std::vector<uint8_t>> encode_image(const RgbaImage& image, ImageFormat format);
// Encodes one 8-bit channel as a grayscale PNG; data.size() must be width * height.
Result<std::vector<uint8_t>> encode_gray_png(uint32_t width, uint32_t height,
                                             std::span<const uint8_t> data);

// The frames of a GIF, each the full canvas with the earlier frames composed
// under it by the GIF's disposal rules. Frames past `max_frames` are never
// decoded. Read them in ascending order (each read continues the composition).
class GifFrames {
 public:
  // Reads the header and counts the frames; fails when the decoder cannot start.
  static Result<GifFrames> open(std::vector<uint8_t> bytes, uint32_t max_frames);
  GifFrames(GifFrames&&) noexcept;
  GifFrames& operator=(GifFrames&&) noexcept;
  ~GifFrames();

  // Frames available: the GIF's frame count, at most max_frames.
  uint32_t frame_count() const;
  // Decodes frame `index` (0-based, below frame_count()).
  Result<RgbaImage> read_frame(uint32_t index);

 private:
  struct Impl;
  explicit GifFrames(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tallowick
