// The SVG module: every call into librsvg and cairo. Loaded by the program on
// first use of an SVG document, apart from the raster module, so that a project
// of SVG sources never loads libvips; speaks only the plain table of
// imaging/backend_api.h (its raster entries empty). No exception leaves this file.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "imaging/backend_api.h"
#include "imaging_backend/module_support.h"

namespace tallowick {
namespace {

std::string take_gerror(GError* error, const char* fallback) {
  std::string text = trimmed_message(error ? error->message : nullptr, fallback);
  if (error) g_error_free(error);
  return text;
}

// One pixel of cairo's ARGB32 (a native-endian word: alpha in the top byte,
// then red, green, blue) as the native word whose bytes in memory are red,
// green, blue, alpha.
uint32_t rgba_word_from_argb(uint32_t argb) {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  if constexpr (std::endian::native == std::endian::little) {
    return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFFu) | ((argb & 0xFFu) << 16);
  } else {
    return std::rotl(argb, 8);
  }
}

// One row of `width` premultiplied cairo pixels turned, in place, into
// straight RGBA bytes. The bytes are moved a whole pixel at a time, and only
// pixels whose alpha is neither 0 nor 255 (in a drawing mostly the anti-aliased
// edges) have any colour to un-premultiply: a run of pixels without one is done
// with then.
void straighten_row(uint8_t* row, uint32_t width) {
  constexpr uint32_t kRun = 16;
  for (uint32_t start = 0; start < width; start += kRun) {
    const uint32_t end = std::min(width, start + kRun);
    uint32_t partly_transparent = 0;
    for (uint32_t x = start; x < end; ++x) {
      uint32_t word;
      std::memcpy(&word, row + size_t{4} * x, 4);
      // Alpha plus one, in the top byte, is 0 or 1 exactly when alpha is 255 or 0.
      partly_transparent |= (word + 0x01000000u) & 0xFE000000u;
      word = rgba_word_from_argb(word);
      std::memcpy(row + size_t{4} * x, &word, 4);
    }
    if (partly_transparent == 0) continue;
    for (uint32_t x = start; x < end; ++x) {
      uint8_t* px = row + size_t{4} * x;
      if (static_cast<uint8_t>(px[3] - 1) < 254) unpremultiply_in_place(px);
    }
  }
}

int svg_parse(const uint8_t* bytes, size_t size, void** handle, double* width, double* height,
              TwSink error) {
  GError* gerror = nullptr;
  RsvgHandle* svg = rsvg_handle_new_from_data(bytes, size, &gerror);
  if (!svg) return put_error(error, take_gerror(gerror, "invalid SVG document"));
  if (gerror) g_error_free(gerror);
  rsvg_handle_set_dpi(svg, 96.0);

  *width = 100;
  *height = 100;
  gdouble px_w = 0;
  gdouble px_h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(svg, &px_w, &px_h)) {
    *width = px_w;
    *height = px_h;
  } else {
    gboolean has_viewbox = FALSE;
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(svg, nullptr, nullptr, nullptr, nullptr, &has_viewbox,
                                         &viewbox);
    if (has_viewbox && viewbox.width > 0 && viewbox.height > 0) {
      *width = viewbox.width;
      *height = viewbox.height;
    }
  }
  *handle = svg;
  return 0;
}

int svg_render(void* handle, double doc_width, double doc_height, uint32_t width, uint32_t height,
               float scale_x, float scale_y, TwSink pixels, TwSink error) {
  const size_t row_bytes = size_t{4} * width;
  uint8_t* out = pixels.reserve(pixels.context, row_bytes * height);
  if (!out) return put_error(error, "failed to allocate SVG render target");
  // Cairo draws straight into the pixels when it can take them for its own
  // rows (4 * width bytes each, at an address a word may start at): there is
  // then no surface of its own to allocate, clear and copy out of.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
  const bool direct = stride >= 0 && static_cast<size_t>(stride) == row_bytes &&
                      reinterpret_cast<uintptr_t>(out) % alignof(uint32_t) == 0;
  cairo_surface_t* surface = nullptr;
  if (direct) {
    std::memset(out, 0, row_bytes * height);  // transparent, as a new surface starts
    surface =
        cairo_image_surface_create_for_data(out, CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                            static_cast<int>(height), static_cast<int>(row_bytes));
  } else {
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                         static_cast<int>(height));
  }
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return put_error(error, "failed to allocate SVG render target");
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale_x, scale_y);
  RsvgRectangle viewport{0, 0, doc_width, doc_height};
  GError* gerror = nullptr;
  const gboolean drawn =
      rsvg_handle_render_document(static_cast<RsvgHandle*>(handle), cr, &viewport, &gerror);
  cairo_destroy(cr);
  if (!drawn) {
    cairo_surface_destroy(surface);
    return put_error(error, take_gerror(gerror, "failed to render SVG document"));
  }
  if (gerror) g_error_free(gerror);
  cairo_surface_flush(surface);
  if (!direct) {
    const auto own_stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (uint32_t y = 0; y < height; ++y) {
      std::memcpy(out + row_bytes * y, data + own_stride * y, row_bytes);
    }
  }
  cairo_surface_destroy(surface);
  // Cairo's ARGB32 is one native-endian word per pixel, premultiplied.
  for (uint32_t y = 0; y < height; ++y) straighten_row(out + row_bytes * y, width);
  return 0;
}

void svg_close(void* handle) { g_object_unref(static_cast<RsvgHandle*>(handle)); }

constexpr TwImagingApi kApi{nullptr,   nullptr,    nullptr,   nullptr, nullptr,
                            svg_parse, svg_render, svg_close, nullptr};

}  // namespace
}  // namespace tallowick

extern "C" __attribute__((visibility("default"))) const TwImagingApi* tallowick_imaging_api() {
  return &tallowick::kApi;
}
