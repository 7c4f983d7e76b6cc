// SVG documents: the drawing itself happens in the SVG module
// (imaging/backend.h), loaded on first use.
#include "imaging/svg.h"

#include <string>
#include <vector>

#include "imaging/backend.h"

namespace tallowick {

// Parses SVG bytes and draws them by calling a table of plain functions. parse() stores the table
// and the module's document in a Handle, which draw() hands back along with callbacks for memory,
// pixels and error text; render() is draw() without a grant function. The Handle can't be copied,
// so each document is closed once, even after a failed parse that had stored one.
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
// Defaulted here because unique_ptr needs the complete Handle to delete it. A moved-from document
// has no handle left to draw with.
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

Result<SvgDocument::Drawing> SvgDocument::draw(uint32_t width, uint32_t height, float scale_x,
                                               float scale_y, const PictureMemory& memory) const {
  constexpr uint32_t kCairoMaxSide = 32767;
  // Zero sides are tested here because fits_image_budget accepts them. Both limits matter: 32767 x
  // 4096 passes, 32767 x 4097 is over the budget.
  if (width == 0 || height == 0 || width > kCairoMaxSide || height > kCairoMaxSide ||
      !fits_image_budget(width, height, 4)) {
    return fail("failed to allocate SVG render target");
  }
  // The lambda captures nothing, so it can serve as a plain function pointer; `memory` reaches it
  // through the context and is only read.
  const TwGrant grant{const_cast<PictureMemory*>(&memory), [](void* context, uint64_t bytes) {
                        const auto& asked = *static_cast<const PictureMemory*>(context);
                        if (!asked.grant) return 1;
                        switch (asked.grant(bytes)) {
                          case Grant::Given:
                            return 1;
                          case Grant::NotNow:
                            return 0;
                          case Grant::Ending:
                            break;
                        }
                        return -1;
                      }};
  Drawing drawing;
  RgbaImage image;
  image.width = width;
  image.height = height;
  std::string error;
  const int status = handle_->api->svg_render(
      handle_->document, width_, height_, width, height, scale_x, scale_y, memory.other_bytes,
      memory.held, grant, &drawing.picture_bytes, byte_sink(image.pixels), text_sink(error));
  // Any status but 0 and 1 returns no image, yet still picture_bytes, so the caller knows how much
  // to hold before parsing again.
  if (status == 1) return fail(std::move(error));
  if (status == 0) drawing.image = std::move(image);
  return drawing;
}

Result<RgbaImage> SvgDocument::render(uint32_t width, uint32_t height, float scale_x,
                                      float scale_y) const {
  Drawing drawing = TRY(draw(width, height, scale_x, scale_y, PictureMemory{}));
  return std::move(*drawing.image);
}

}  // namespace tallowick
