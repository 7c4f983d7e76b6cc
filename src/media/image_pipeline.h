// From a source file to coverage fitted into a glyph or grid box: decoding
// (raster or SVG), coverage from alpha or from distance to the background,
// trimming or keeping the frame, Lanczos3 resampling and centring.
//
// Every function here is safe to call from many threads at once; the font
// build renders its sources in parallel. Only the debug log serialises, and
// only while it is on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "imaging/raster.h"
#include "imaging/rgba_image.h"

namespace tallowick {

// One byte per pixel, row-major, top row first: 0 no ink up to 255 full ink.
// content_min is the smallest value fitting counts as content: 1 for a map made
// from a picture with transparency, 7 for a fully opaque one. A fitted map keeps
// the content_min of the map it was fitted from.
// Invariant: data.size() == width * height.
struct CoverageMap {
  std::vector<uint8_t> data;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t content_min = 7;

  bool operator==(const CoverageMap&) const = default;
};

enum class FitMode {
  TrimContent,    // crop to the content's bounding box before scaling
  PreserveFrame,  // scale the whole frame, margins included
};
// "TrimContent" or "PreserveFrame".
std::string_view fit_mode_debug(FitMode fit);

// A decoded raster file and the format that decoded it (so it can be written back).
struct DecodedRasterImage {
  RgbaImage image;
  ImageFormat format = ImageFormat::Png;
  bool operator==(const DecodedRasterImage&) const = default;
};

// The bytes a picture of width x height holds at its peak while it is decoded and
// fitted into target_width x target_height (0 x 0: not fitted): its file, the
// decoder's own frame (formats other than PNG and JPEG) or the rows a PNG's
// decoder holds (`decoder_rows`, ImageSize::decoder_bytes: all of an interlaced
// file), the RGBA pixels, the coverage map and its cropped copy, the resampler's
// rows and the fitted maps. Saturates instead of overflowing. Checked against
// the 512 MiB per-picture limit and reserved from the shared budget before any
// pixel is decoded.
uint64_t picture_working_bytes(uint64_t file_bytes, ImageFormat format, uint64_t width,
                               uint64_t height, uint64_t target_width, uint64_t target_height,
                               uint64_t decoder_rows = 0);

// Refuses, from its size alone, a source file larger than the 512 MiB limit: no
// picture that large could be decoded within it. "failed to decode image
// <path>: file of N bytes exceeds the 512 MiB memory limit". A file that cannot
// be sized passes (reading it will report why).
Status check_source_file_size(const std::filesystem::path& path);

// A source file's bytes after check_source_file_size; read failures fail under
// "failed to read <path>".
Result<std::vector<uint8_t>> read_source_file(const std::filesystem::path& path);

// Decodes a raster file's bytes as 8-bit RGBA. The format comes from the content's
// signature, else from the path's extension ("failed to determine image format
// for <path>" when neither names one); decoder failures, refused formats and
// pictures over the 512 MiB budget fail under "failed to decode image <path>".
Result<DecodedRasterImage> decode_raster_image(const std::filesystem::path& path,
                                               std::vector<uint8_t> bytes);

// Renders an SVG file's bytes with the longer side at 4 * max(size_hint, 16)
// pixels (at least 64), aspect ratio kept. Parse failures fail under "failed to
// parse SVG <path>"; an oversized canvas with "failed to allocate SVG render target".
// The pictures it embeds count, from their headers, with the canvas against the
// per-picture limit and the shared budget; one over the limit fails under
// "failed to parse SVG <path>" with the limit's text.
Result<RgbaImage> render_svg(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                             uint32_t size_hint);

// Reads and decodes a source: ".svg" (any case) renders with the size hint, any
// other file decodes as a raster. Read failures: "failed to read <path>".
Result<RgbaImage> load_source_rgba(const std::filesystem::path& path, uint32_t size_hint);

// Coverage of an RGBA picture: alpha mode when any pixel is not opaque (dark ink
// weighted by alpha when the visible lumas span 12 or more, else alpha alone),
// otherwise opaque mode (distance from the corners' mean colour). Never fails.
CoverageMap rgba_to_coverage(const RgbaImage& image);

// Fits `coverage` into target_width x target_height, aspect ratio kept, centred.
// With a label it writes debug events and artefacts named by `stage`.
Result<CoverageMap> fit_coverage(const CoverageMap& coverage, uint32_t target_width,
                                 uint32_t target_height, std::optional<std::string_view> label,
                                 std::string_view stage, FitMode fit);

// A standard glyph: the source fitted into width x height with TrimContent.
Result<CoverageMap> render_standard_glyph(const std::filesystem::path& path, uint32_t width,
                                          uint32_t height, std::string_view label);

// What the build gets for one standard source.
struct BuildGlyphRender {
  CoverageMap coverage;     // width x height
  std::string fingerprint;  // "fnv1a64:" + 16 lower-case hex digits of the file's bytes
  bool operator==(const BuildGlyphRender&) const = default;
};

// As render_standard_glyph with a chosen fit, reading the file once for both the
// fingerprint and the picture.
Result<BuildGlyphRender> render_build_glyph(const std::filesystem::path& path, uint32_t width,
                                            uint32_t height, std::string_view label, FitMode fit);

// A grid source fitted whole into (cols * glyph_width) x (rows * glyph_height).
// A picture within the limit alone that exceeds it with that target (an SVG's
// canvas is sized from it) fails with "target dimensions WxH exceed the 512
// MiB image memory limit".
Result<CoverageMap> render_grid_source(const std::filesystem::path& path, uint64_t rows,
                                       uint64_t cols, uint32_t glyph_width, uint32_t glyph_height,
                                       std::string_view label, FitMode fit);

// A preview fit into size x size; writes no debug output.
Result<CoverageMap> fit_generic_coverage(const RgbaImage& image, uint32_t size, FitMode fit);

// "fnv1a64:" + the 16 lower-case hex digits of the bytes' 64-bit FNV-1a hash.
std::string source_fingerprint(std::span<const uint8_t> bytes);

}  // namespace tallowick
