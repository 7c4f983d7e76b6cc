#include "media/image_pipeline.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/fnv1a.h"
#include "base/text.h"
#include "imaging/memory_budget.h"
#include "imaging/resample.h"
#include "imaging/svg.h"
#include "media/media_files.h"
#include "platform/file_io.h"
#include "platform/freed_memory.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"
#include "project/pipeline_debug.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();

bool has_svg_extension(const fs::path& path) {
  const std::string ext = path.filename().extension().string();
  return ext.size() == 4 && ascii_lower(ext) == ".svg";
}

// Rounds halves away from zero and limits to 0...u32 max; NaN gives nullopt.
std::optional<uint32_t> round_to_u32(double v) {
  if (std::isnan(v)) return std::nullopt;
  const double r = std::round(v);
  if (r <= 0) return 0u;
  if (r >= static_cast<double>(kU32Max)) return kU32Max;
  return static_cast<uint32_t>(r);
}

// The weights add up to 256, so the sum fits in 16 bits: kept there, the
// coverage loops work on eight pixels at once.
uint8_t luma(const uint8_t* p) {
  const auto sum =
      static_cast<uint16_t>(static_cast<uint16_t>(77 * p[0]) + static_cast<uint16_t>(150 * p[1]) +
                            static_cast<uint16_t>(29 * p[2]));
  return static_cast<uint8_t>(sum >> 8);
}

std::string target_budget_message(uint64_t width, uint64_t height) {
  return fmt::format("target dimensions {}x{} exceed the 512 MiB image memory limit", width,
                     height);
}

Status check_target_budget(uint64_t width, uint64_t height) {
  if (fits_image_budget(width, height, 1)) return {};
  return fail(target_budget_message(width, height));
}

std::string picture_budget_message(uint64_t width, uint64_t height) {
  return fmt::format("image of {}x{} pixels exceeds the 512 MiB memory limit", width, height);
}

uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

// The SVG canvas: the longer side at 4 * max(size_hint, 16) pixels (at least
// 64), the aspect ratio kept.
struct SvgCanvas {
  uint32_t width = 1;
  uint32_t height = 1;
  float scale_x = 1;
  float scale_y = 1;
};

SvgCanvas svg_canvas(const SvgDocument& doc, uint32_t size_hint) {
  const double w = std::max(1.0, std::round(doc.width()));
  const double h = std::max(1.0, std::round(doc.height()));
  const float side =
      static_cast<float>(std::max<uint64_t>(64, 4 * uint64_t{std::max(size_hint, 16u)}));
  const float scale = std::min(side / static_cast<float>(w), side / static_cast<float>(h));
  auto pixels = [&](double extent) {
    const auto v = round_to_u32(static_cast<double>(static_cast<float>(extent) * scale));
    return std::max<uint32_t>(1, v.value_or(0));
  };
  SvgCanvas canvas;
  canvas.width = pixels(w);
  canvas.height = pixels(h);
  canvas.scale_x = static_cast<float>(canvas.width) / static_cast<float>(w);
  canvas.scale_y = static_cast<float>(canvas.height) / static_cast<float>(h);
  return canvas;
}

// A decoded picture and its claim on the shared memory budget, held until the
// picture is fitted.
struct LoadedPicture {
  RgbaImage rgba;
  ImageFormat format = ImageFormat::Png;
  MemoryBudget::Reservation reservation;
};

// Decodes a raster file's bytes after sizing it from its header: a picture whose
// working memory would exceed the per-picture limit is refused before any pixel
// is decoded, and a picture that fits first reserves its memory from the budget
// shared with the pictures being decoded at the same time.
Result<LoadedPicture> load_raster(const fs::path& path, std::vector<uint8_t> bytes,
                                  uint64_t target_width, uint64_t target_height) {
  std::optional<ImageFormat> format = sniff_image_format(bytes);
  if (!format) format = image_format_from_extension(path);
  if (!format) return fail(fmt::format("failed to determine image format for {}", path.string()));
  const ImageSize size =
      TRY_WRAP(probe_image_size(bytes, *format), context_failed_to_decode_image, path);
  const uint64_t cost = picture_working_bytes(bytes.size(), *format, size.width, size.height,
                                              target_width, target_height, size.decoder_bytes);
  if (cost > kImageMemoryBudget) {
    // A picture that fits alone exceeds with the target it is fitted to: the
    // target is what is too large.
    if (picture_working_bytes(bytes.size(), *format, size.width, size.height, 0, 0,
                              size.decoder_bytes) <= kImageMemoryBudget) {
      return fail(target_budget_message(target_width, target_height));
    }
    return fail(context_failed_to_decode_image(
        Error(picture_budget_message(size.width, size.height)), path));
  }
  LoadedPicture out;
  out.format = *format;
  out.reservation = shared_picture_memory_budget().reserve(cost);
  // A picture that waited for memory while the program was asked to end is not decoded.
  if (shutdown_requested()) return fail(shutdown_error());
  out.rgba = TRY_WRAP(decode_image(bytes, *format), context_failed_to_decode_image, path);
  return out;
}

// Renders an SVG file's bytes (see render_svg), with the canvas counted and
// reserved like a raster picture, and each picture the drawing embeds counted
// as the drawing meets it: held besides when the shared budget has it free at
// once; otherwise the drawing gives up, and a new parse is drawn once the
// canvas and every picture met are held together (two reservations held
// while waiting could deadlock).
Result<LoadedPicture> load_svg(const fs::path& path, std::span<const uint8_t> bytes,
                               uint32_t size_hint, uint64_t target_width, uint64_t target_height) {
  std::optional<SvgDocument> doc =
      TRY_WRAP(SvgDocument::parse(bytes), context_failed_to_parse_svg, path);
  const SvgCanvas canvas = svg_canvas(*doc, size_hint);
  // The drawing surface and the straightened copy are both whole canvases.
  const uint64_t cost =
      saturating_add(picture_working_bytes(bytes.size(), ImageFormat::Png, canvas.width,
                                           canvas.height, target_width, target_height),
                     saturating_mul(4, uint64_t{canvas.width} * canvas.height));
  if (cost > kImageMemoryBudget) {
    // The canvas is sized from the target a grid is fitted to: the target is
    // what is too large.
    if (target_width > 0 && target_height > 0 &&
        size_hint == std::max(target_width, target_height)) {
      return fail(target_budget_message(target_width, target_height));
    }
    return fail("failed to allocate SVG render target");
  }
  LoadedPicture out;
  SvgDocument::PictureMemory memory;
  memory.other_bytes = cost;
  memory.grant = [&out](uint64_t more) {
    if (shutdown_requested()) return SvgDocument::Grant::Ending;
    return out.reservation.try_extend(more) ? SvgDocument::Grant::Given
                                            : SvgDocument::Grant::NotNow;
  };
  while (true) {
    out.reservation = shared_picture_memory_budget().reserve(saturating_add(cost, memory.held));
    // A picture that waited for memory while the program was asked to end is not drawn.
    if (shutdown_requested()) return fail(shutdown_error());
    if (!doc) doc = TRY_WRAP(SvgDocument::parse(bytes), context_failed_to_parse_svg, path);
    auto drawing = doc->draw(canvas.width, canvas.height, canvas.scale_x, canvas.scale_y, memory);
    if (!drawing) {
      if (drawing.error().message() == "failed to allocate SVG render target") {
        return fail(std::move(drawing).error());
      }
      return fail(context_failed_to_parse_svg(std::move(drawing).error(), path));
    }
    if (drawing->image) {
      out.rgba = std::move(*drawing->image);
      if (drawing->picture_bytes > 0) {
        // The pictures' pixels, freed with the document, go back at once.
        doc.reset();
        give_freed_memory_back();
      }
      return out;
    }
    if (shutdown_requested()) return fail(shutdown_error());
    // Each new drawing holds more than the last: every picture it met.
    if (drawing->picture_bytes <= memory.held) {
      return fail(context_failed_to_parse_svg(Error("failed to render SVG document"), path));
    }
    memory.held = drawing->picture_bytes;
    doc.reset();
    out.reservation = MemoryBudget::Reservation();
  }
}

Result<LoadedPicture> load_picture(const fs::path& path, std::vector<uint8_t> bytes,
                                   uint32_t size_hint, uint64_t target_width,
                                   uint64_t target_height) {
  if (has_svg_extension(path)) {
    return load_svg(path, bytes, size_hint, target_width, target_height);
  }
  return load_raster(path, std::move(bytes), target_width, target_height);
}

// Steps shared by the standard and build renders once the picture is loaded.
// The picture is dropped as soon as its coverage is made.
Result<CoverageMap> fit_loaded_standard(RgbaImage rgba, uint32_t width, uint32_t height,
                                        std::string_view label, FitMode fit, bool debug) {
  if (debug) debug_artifact_rgba("01_standard_input_rgba", label, rgba);
  const CoverageMap coverage = rgba_to_coverage(rgba);
  rgba = RgbaImage();
  if (debug) {
    debug_artifact_coverage("02_standard_input_coverage", label, coverage.width, coverage.height,
                            coverage.data);
  }
  CoverageMap fitted = TRY(fit_coverage(coverage, width, height, label, "standard", fit));
  if (debug) {
    debug_artifact_coverage("06_standard_final_coverage", label, fitted.width, fitted.height,
                            fitted.data);
    debug_event("standard.done", fmt::format("source={}", label));
  }
  return fitted;
}

}  // namespace

std::string_view fit_mode_debug(FitMode fit) {
  return fit == FitMode::TrimContent ? "TrimContent" : "PreserveFrame";
}

std::string source_fingerprint(std::span<const uint8_t> bytes) {
  return fmt::format("fnv1a64:{:016x}", fnv1a64(bytes));
}

uint64_t picture_working_bytes(uint64_t file_bytes, ImageFormat format, uint64_t width,
                               uint64_t height, uint64_t target_width, uint64_t target_height,
                               uint64_t decoder_rows) {
  const uint64_t pixels = saturating_mul(width, height);
  // PNG and JPEG decode in bands of rows (a PNG's header tells how many it
  // holds); the other decoders hold a whole frame.
  const uint64_t decoder = format == ImageFormat::Png || format == ImageFormat::Jpeg
                               ? decoder_rows
                               : saturating_mul(4, pixels);
  uint64_t total = file_bytes;
  total = saturating_add(total, decoder);
  total = saturating_add(total, saturating_mul(4, pixels));  // RGBA
  total = saturating_add(total, saturating_mul(2, pixels));  // coverage and its cropped copy
  // The resampler's rows of floats (source width x target height), then the
  // resampled and the centred maps.
  total = saturating_add(total, saturating_mul(4, saturating_mul(width, target_height)));
  total = saturating_add(total, saturating_mul(2, saturating_mul(target_width, target_height)));
  return total;
}

Status check_source_file_size(const fs::path& path) {
  std::error_code ec;
  const uint64_t size = fs::file_size(path, ec);
  if (ec || size <= kImageMemoryBudget) return {};
  return fail(context_failed_to_decode_image(
      Error(fmt::format("file of {} bytes exceeds the 512 MiB memory limit", size)), path));
}

Result<std::vector<uint8_t>> read_source_file(const fs::path& path) {
  TRY(check_source_file_size(path));
  auto bytes = read_file_byte_vector(path, kImageMemoryBudget);
  if (bytes) return bytes;
  if (bytes.error().message() == file_size_limit_message(kImageMemoryBudget)) {
    // It grew past the limit after it was sized.
    return fail(
        context_failed_to_decode_image(Error("file exceeds the 512 MiB memory limit"), path));
  }
  return fail(context_failed_to_read_path(std::move(bytes).error(), path));
}

Result<DecodedRasterImage> decode_raster_image(const fs::path& path, std::vector<uint8_t> bytes) {
  LoadedPicture loaded = TRY(load_raster(path, std::move(bytes), 0, 0));
  return DecodedRasterImage{std::move(loaded.rgba), loaded.format};
}

Result<RgbaImage> render_svg(const fs::path& path, std::span<const uint8_t> bytes,
                             uint32_t size_hint) {
  LoadedPicture loaded = TRY(load_svg(path, bytes, size_hint, 0, 0));
  return std::move(loaded.rgba);
}

Result<RgbaImage> load_source_rgba(const fs::path& path, uint32_t size_hint) {
  std::vector<uint8_t> bytes = TRY(read_source_file(path));
  LoadedPicture loaded = TRY(load_picture(path, std::move(bytes), size_hint, 0, 0));
  return std::move(loaded.rgba);
}

namespace {

// Pixels per block of the opaque pass, which stops at the first block holding
// a pixel that is not opaque.
constexpr size_t kOpaqueBlock = 64;

uint8_t distance(uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(std::max(a, b) - std::min(a, b));
}

// Opaque mode into out[0, n): each pixel's mean distance from the corners'
// mean colour. False, with out partly written, as soon as a block holds a pixel
// that is not opaque: the picture then takes alpha mode instead.
bool opaque_coverage(const uint8_t* px, size_t n, size_t width, uint8_t* out) {
  const size_t corners[4] = {0, width - 1, n - width, n - 1};
  uint8_t background[3];
  for (size_t c = 0; c < 3; ++c) {
    uint32_t sum = 0;
    for (size_t k : corners) sum += px[4 * k + c];
    background[c] = static_cast<uint8_t>(sum / 4);
  }
  for (size_t start = 0; start < n; start += kOpaqueBlock) {
    const size_t end = std::min(n, start + kOpaqueBlock);
    uint8_t opaque = 255;
    for (size_t i = start; i < end; ++i) {
      const uint8_t* p = px + 4 * i;
      opaque &= p[3];
      const auto d =
          static_cast<uint16_t>(distance(p[0], background[0]) + distance(p[1], background[1]) +
                                distance(p[2], background[2]));
      // d / 3 for every d up to 765, as a multiply that stays in 16-bit lanes.
      out[i] = static_cast<uint8_t>((uint32_t{d} * 21846u) >> 16);
    }
    if (opaque != 255) return false;
  }
  return true;
}

// Alpha mode into out[0, n), in one pass that writes the dark ink weighted by
// alpha while it finds the visible lumas' range. A range under 12 takes alpha
// alone, and only then is anything written again; not even then when no
// visible pixel is lighter than black, since ink of luma 0 weighs its alpha
// whole (a * 255 / 255 = a) and an invisible pixel's ink is 0, its alpha.
void alpha_coverage(const uint8_t* px, size_t n, uint8_t* out) {
  uint8_t lo = 255;
  uint8_t hi = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = px + 4 * i;
    const uint8_t l = luma(p);
    // All ones for an invisible pixel, which neither lowers nor raises the range.
    const auto hidden = static_cast<uint8_t>(0 - (p[3] == 0));
    lo = std::min<uint8_t>(lo, l | hidden);
    hi = std::max<uint8_t>(hi, l & static_cast<uint8_t>(~hidden));
    // x / 255 for every x up to 255 * 255, without leaving 16 bits.
    const auto x = static_cast<uint16_t>(p[3] * static_cast<uint8_t>(255 - l));
    out[i] = static_cast<uint8_t>(static_cast<uint16_t>(x + 1 + (x >> 8)) >> 8);
  }
  // With no visible pixel lo stays 255 and hi 0, which reads as a range below 12.
  const bool weigh_by_luma = hi >= lo && hi - lo >= 12;
  if (weigh_by_luma || hi == 0) return;
  for (size_t i = 0; i < n; ++i) out[i] = px[4 * i + 3];
}

}  // namespace

CoverageMap rgba_to_coverage(const RgbaImage& image) {
  CoverageMap map;
  map.width = image.width;
  map.height = image.height;
  const size_t n = size_t{image.width} * image.height;
  map.content_min = 7;
  if (n == 0 || image.pixels.size() < 4 * n) return map;
  // Every source of a build passes through here: each mode is one pass whose
  // loops stay branch-free so the compiler can vectorise them, and a picture
  // with a transparent corner (most SVG renderings) leaves the opaque pass
  // after its first block.
  map.data.resize(n);
  if (!opaque_coverage(image.pixels.data(), n, image.width, map.data.data())) {
    map.content_min = 1;
    alpha_coverage(image.pixels.data(), n, map.data.data());
  }
  return map;
}

Result<CoverageMap> fit_coverage(const CoverageMap& coverage, uint32_t tw, uint32_t th,
                                 std::optional<std::string_view> label, std::string_view stage,
                                 FitMode fit) {
  if (tw == 0 || th == 0) return fail("target dimensions must be > 0");
  const uint64_t expected = uint64_t{coverage.width} * coverage.height;
  if (coverage.data.size() != expected) {
    return fail(fmt::format("source coverage size mismatch: expected {}, got {}", expected,
                            coverage.data.size()));
  }
  TRY(check_target_budget(tw, th));
  // Debug output only with a label and only while the log is on, so the hot
  // path formats nothing and copies nothing.
  const bool debug = label.has_value() && pipeline_debug_enabled();
  const std::string_view name = label.value_or("");

  CoverageMap out;
  out.width = tw;
  out.height = th;
  out.content_min = coverage.content_min;

  // The source rectangle: the content's bounding box, or the whole map.
  uint32_t x0 = 0;
  uint32_t y0 = 0;
  uint32_t sw = coverage.width;
  uint32_t sh = coverage.height;
  if (fit == FitMode::TrimContent) {
    uint32_t min_x = kU32Max, min_y = kU32Max, max_x = 0, max_y = 0;
    bool any = false;
    const uint8_t threshold = coverage.content_min;
    for (uint32_t y = 0; y < coverage.height; ++y) {
      const uint8_t* row = &coverage.data[size_t{y} * coverage.width];
      uint32_t first = 0;
      while (first < coverage.width && row[first] < threshold) ++first;
      if (first == coverage.width) continue;
      uint32_t last = coverage.width - 1;
      while (row[last] < threshold) --last;
      any = true;
      min_x = std::min(min_x, first);
      max_x = std::max(max_x, last);
      min_y = std::min(min_y, y);
      max_y = y;
    }
    if (!any) {
      if (debug) {
        debug_event(fmt::format("{}.empty", stage),
                    fmt::format("source={} no content; writing blank {}x{}", name, tw, th));
      }
      out.data.assign(size_t{tw} * th, 0);
      return out;
    }
    x0 = min_x;
    y0 = min_y;
    sw = max_x - min_x + 1;
    sh = max_y - min_y + 1;
    if (debug) {
      debug_event(fmt::format("{}.bounds", stage),
                  fmt::format("source={} bounds=({},{})->({},{}) crop={}x{} target={}x{}", name,
                              min_x, min_y, max_x, max_y, sw, sh, tw, th));
    }
  } else if (debug) {
    debug_event(
        fmt::format("{}.frame", stage),
        fmt::format("source={} preserving full frame {}x{} target={}x{}", name, sw, sh, tw, th));
  }

  std::vector<uint8_t> cropped;
  std::span<const uint8_t> source = coverage.data;
  if (sw != coverage.width || sh != coverage.height) {
    cropped.resize(size_t{sw} * sh);
    for (uint32_t y = 0; y < sh; ++y) {
      const uint8_t* from = &coverage.data[size_t{y0 + y} * coverage.width + x0];
      std::copy(from, from + sw, &cropped[size_t{y} * sw]);
    }
    source = cropped;
  }
  if (debug) {
    debug_artifact_coverage(fmt::format("03_{}_fit_source_coverage", stage), name, sw, sh, source);
  }

  const double rx = static_cast<double>(tw) / static_cast<double>(sw);
  const double ry = static_cast<double>(th) / static_cast<double>(sh);
  const double ratio = std::isnan(rx) ? ry : (std::isnan(ry) ? rx : std::min(rx, ry));
  const uint32_t rw =
      std::clamp<uint32_t>(round_to_u32(static_cast<double>(sw) * ratio).value_or(1), 1, tw);
  const uint32_t rh =
      std::clamp<uint32_t>(round_to_u32(static_cast<double>(sh) * ratio).value_or(1), 1, th);

  std::vector<uint8_t> resized;
  if (sw == 0 || sh == 0) {
    resized.assign(size_t{rw} * rh, 0);  // an empty map scales to empty pixels
  } else {
    resized = resample(source, sw, sh, 1, rw, rh, ResampleFilter::Lanczos3);
  }
  if (debug) {
    debug_artifact_coverage(fmt::format("04_{}_resized_coverage", stage), name, rw, rh, resized);
  }

  const uint32_t ox = (tw - rw) / 2;
  const uint32_t oy = (th - rh) / 2;
  out.data.assign(size_t{tw} * th, 0);
  for (uint32_t y = 0; y < rh; ++y) {
    std::copy_n(&resized[size_t{y} * rw], rw, &out.data[size_t{oy + y} * tw + ox]);
  }
  if (debug) {
    debug_event(fmt::format("{}.placement", stage),
                fmt::format("source={} resized={}x{} offset=({}, {})", name, rw, rh, ox, oy));
    debug_artifact_coverage(fmt::format("05_{}_centered_coverage", stage), name, tw, th, out.data);
  }
  return out;
}

Result<CoverageMap> render_standard_glyph(const fs::path& path, uint32_t width, uint32_t height,
                                          std::string_view label) {
  if (width == 0 || height == 0) return fail("glyph dimensions must be > 0");
  const bool debug = pipeline_debug_enabled();
  if (debug) {
    debug_event("standard.start", fmt::format("source={} glyph={}x{}", label, width, height));
  }
  TRY(check_target_budget(width, height));
  std::vector<uint8_t> bytes = TRY(read_source_file(path));
  LoadedPicture loaded = TRY(load_picture(path, std::move(bytes), height, width, height));
  return fit_loaded_standard(std::move(loaded.rgba), width, height, label, FitMode::TrimContent,
                             debug);
}

Result<BuildGlyphRender> render_build_glyph(const fs::path& path, uint32_t width, uint32_t height,
                                            std::string_view label, FitMode fit) {
  if (width == 0 || height == 0) return fail("glyph dimensions must be > 0");
  const bool debug = pipeline_debug_enabled();
  if (debug) {
    debug_event("standard.start", fmt::format("source={} glyph={}x{} fit={}", label, width, height,
                                              fit_mode_debug(fit)));
  }
  TRY(check_target_budget(width, height));
  std::vector<uint8_t> bytes = TRY(read_source_file(path));
  std::string fingerprint = source_fingerprint(bytes);
  LoadedPicture loaded = TRY(load_picture(path, std::move(bytes), height, width, height));
  CoverageMap coverage =
      TRY(fit_loaded_standard(std::move(loaded.rgba), width, height, label, fit, debug));
  return BuildGlyphRender{std::move(coverage), std::move(fingerprint)};
}

Result<CoverageMap> render_grid_source(const fs::path& path, uint64_t rows, uint64_t cols,
                                       uint32_t glyph_width, uint32_t glyph_height,
                                       std::string_view label, FitMode fit) {
  if (rows == 0 || cols == 0) return fail("composition rows/cols must be > 0");
  if (glyph_width == 0 || glyph_height == 0) return fail("glyph dimensions must be > 0");
  const bool debug = pipeline_debug_enabled();
  if (debug) {
    debug_event("grid.start",
                fmt::format("source={} rows={} cols={} glyph={}x{} fit={}", label, rows, cols,
                            glyph_width, glyph_height, fit_mode_debug(fit)));
  }
  if (cols > kU32Max) return fail("composition cols overflow u32");
  if (cols * glyph_width > kU32Max) return fail("composition grid width overflow");
  if (rows > kU32Max) return fail("composition rows overflow u32");
  if (rows * glyph_height > kU32Max) return fail("composition grid height overflow");
  const auto tw = static_cast<uint32_t>(cols * glyph_width);
  const auto th = static_cast<uint32_t>(rows * glyph_height);
  TRY(check_target_budget(tw, th));

  std::vector<uint8_t> bytes = TRY(read_source_file(path));
  LoadedPicture loaded = TRY(load_picture(path, std::move(bytes), std::max(tw, th), tw, th));
  if (debug) debug_artifact_rgba("01_grid_input_rgba", label, loaded.rgba);
  const CoverageMap coverage = rgba_to_coverage(loaded.rgba);
  loaded.rgba = RgbaImage();
  if (debug) {
    debug_artifact_coverage("02_grid_input_coverage", label, coverage.width, coverage.height,
                            coverage.data);
  }
  CoverageMap fitted = TRY(fit_coverage(coverage, tw, th, label, "grid", fit));
  if (debug) {
    debug_artifact_coverage("06_grid_fitted_full_coverage", label, tw, th, fitted.data);
    debug_event("grid.done", fmt::format("source={} target={}x{}", label, tw, th));
  }
  return fitted;
}

Result<CoverageMap> fit_generic_coverage(const RgbaImage& image, uint32_t size, FitMode fit) {
  if (size == 0) return fail("glyph_size must be > 0");
  return fit_coverage(rgba_to_coverage(image), size, size, std::nullopt, "generic", fit);
}

}  // namespace tallowick
