// The SVG module: every call into librsvg and cairo. Loaded by the program on
// first use of an SVG document, apart from the raster module, so that a project
// of SVG sources never loads libvips; speaks only the plain table of
// imaging/backend_api.h (its raster entries empty). No exception leaves this file.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <bit>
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

// One row of `width` premultiplied cairo pixels as straight RGBA bytes. The
// bytes are moved a whole pixel at a time, and only pixels whose alpha is
// neither 0 nor 255 (in a drawing mostly the anti-aliased edges) have any
// colour to un-premultiply.
void rgba_row_from_cairo(const unsigned char* row, uint8_t* dest, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x) {
    uint32_t word;
    std::memcpy(&word, row + size_t{4} * x, 4);
    word = rgba_word_from_argb(word);
    std::memcpy(dest + size_t{4} * x, &word, 4);
  }
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* px = dest + size_t{4} * x;
    if (static_cast<uint8_t>(px[3] - 1) < 254) unpremultiply_in_place(px);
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
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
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

  uint8_t* out = pixels.reserve(pixels.context, size_t{4} * width * height);
  if (!out) {
    cairo_surface_destroy(surface);
    return put_error(error, "failed to allocate SVG render target");
  }
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  for (uint32_t y = 0; y < height; ++y) {
    rgba_row_from_cairo(data + static_cast<size_t>(y) * static_cast<size_t>(stride),
                        out + size_t{4} * width * y, width);
  }
  cairo_surface_destroy(surface);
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
