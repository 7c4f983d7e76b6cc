#include "imaging/svg.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tallowick {

struct SvgDocument::Handle {
  RsvgHandle* handle = nullptr;
  ~Handle() {
    if (handle) g_object_unref(handle);
  }
};

namespace {

std::string take_gerror(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::array<uint8_t, 4> unpremultiply_pixel(std::array<uint8_t, 4> px) {
  const uint32_t a = px[3];
  if (a == 0 || a == 255) return px;
  for (size_t c = 0; c < 3; ++c) {
    px[c] = static_cast<uint8_t>(std::min<uint32_t>(255, uint32_t{px[c]} * 255 / a));
  }
  return px;
}

SvgDocument::SvgDocument(std::unique_ptr<Handle> handle, double width, double height)
    : handle_(std::move(handle)), width_(width), height_(height) {}
SvgDocument::SvgDocument(SvgDocument&&) noexcept = default;
SvgDocument& SvgDocument::operator=(SvgDocument&&) noexcept = default;
SvgDocument::~SvgDocument() = default;

Result<SvgDocument> SvgDocument::parse(std::span<const uint8_t> bytes) {
  GError* error = nullptr;
  auto handle = std::make_unique<Handle>();
  handle->handle = rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
  if (!handle->handle) return fail(take_gerror(error, "invalid SVG document"));
  if (error) g_error_free(error);
  rsvg_handle_set_dpi(handle->handle, 96.0);

  double width = 100;
  double height = 100;
  gdouble px_w = 0;
  gdouble px_h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle->handle, &px_w, &px_h)) {
    width = px_w;
    height = px_h;
  } else {
    gboolean has_viewbox = FALSE;
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle->handle, nullptr, nullptr, nullptr, nullptr,
                                         &has_viewbox, &viewbox);
    if (has_viewbox && viewbox.width > 0 && viewbox.height > 0) {
      width = viewbox.width;
      height = viewbox.height;
    }
  }
  return SvgDocument(std::move(handle), width, height);
}

Result<RgbaImage> SvgDocument::render(uint32_t width, uint32_t height, float scale_x,
                                      float scale_y) const {
  constexpr uint32_t kCairoMaxSide = 32767;
  if (width == 0 || height == 0 || width > kCairoMaxSide || height > kCairoMaxSide ||
      !fits_image_budget(width, height, 4)) {
    return fail("failed to allocate SVG render target");
  }
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return fail("failed to allocate SVG render target");
  }
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale_x, scale_y);
  RsvgRectangle viewport{0, 0, width_, height_};
  GError* error = nullptr;
  const gboolean drawn = rsvg_handle_render_document(handle_->handle, cr, &viewport, &error);
  cairo_destroy(cr);
  if (!drawn) {
    cairo_surface_destroy(surface);
    return fail(take_gerror(error, "failed to render SVG document"));
  }
  if (error) g_error_free(error);
  cairo_surface_flush(surface);

  // Cairo's ARGB32 is one native-endian word per pixel, premultiplied.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  RgbaImage image;
  image.width = width;
  image.height = height;
  image.pixels.resize(size_t{4} * width * height);
  for (uint32_t y = 0; y < height; ++y) {
    const unsigned char* row = data + static_cast<size_t>(y) * static_cast<size_t>(stride);
    uint8_t* out = &image.pixels[size_t{4} * width * y];
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, row + size_t{4} * x, 4);
      const auto px =
          unpremultiply_pixel({static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                               static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 24)});
      std::memcpy(out + size_t{4} * x, px.data(), 4);
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace tallowick
