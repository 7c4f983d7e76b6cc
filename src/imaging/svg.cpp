// SVG documents: the drawing itself happens in the SVG module
// (imaging/backend.h), loaded on first use.
#include "imaging/svg.h"

#include <string>
#include <vector>

#include "imaging/backend.h"

namespace tallowick {

struct SvgDocument::Handle {
  const TwImagingApi* api = nullptr;
  void* document = nullptr;

  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (document) api->svg_close(document);
  }
};

std::array<uint8_t, 4> unpremultiply_pixel(std::array<uint8_t, 4> px) {
  unpremultiply_in_place(px.data());
  return px;
}

SvgDocument::SvgDocument(std::unique_ptr<Handle> handle, double width, double height)
    : handle_(std::move(handle)), width_(width), height_(height) {}
SvgDocument::SvgDocument(SvgDocument&&) noexcept = default;
SvgDocument& SvgDocument::operator=(SvgDocument&&) noexcept = default;
SvgDocument::~SvgDocument() = default;

Result<SvgDocument> SvgDocument::parse(std::span<const uint8_t> bytes) {
  auto handle = std::make_unique<Handle>();
  handle->api = TRY(svg_api());
  double width = 100;
  double height = 100;
  std::string error;
  if (handle->api->svg_parse(bytes.data(), bytes.size(), &handle->document, &width, &height,
                             text_sink(error)) != 0) {
    return fail(std::move(error));
  }
  return SvgDocument(std::move(handle), width, height);
}

Result<uint64_t> SvgDocument::embedded_picture_bytes(uint32_t width, uint32_t height, float scale_x,
                                                     float scale_y, uint64_t other_bytes) const {
  uint64_t bytes = 0;
  std::string error;
  if (handle_->api->svg_measure(handle_->document, width_, height_, width, height, scale_x, scale_y,
                                other_bytes, &bytes, text_sink(error)) != 0) {
    return fail(std::move(error));
  }
  return bytes;
}

Result<RgbaImage> SvgDocument::render(uint32_t width, uint32_t height, float scale_x,
                                      float scale_y) const {
  constexpr uint32_t kCairoMaxSide = 32767;
  if (width == 0 || height == 0 || width > kCairoMaxSide || height > kCairoMaxSide ||
      !fits_image_budget(width, height, 4)) {
    return fail("failed to allocate SVG render target");
  }
  RgbaImage image;
  image.width = width;
  image.height = height;
  std::string error;
  if (handle_->api->svg_render(handle_->document, width_, height_, width, height, scale_x, scale_y,
                               byte_sink(image.pixels), text_sink(error)) != 0) {
    return fail(std::move(error));
  }
  return image;
}

}  // namespace tallowick
