// SVG drawings through librsvg and cairo. A parsed document is used by one
// thread at a time; separate documents may be used from many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "imaging/rgba_image.h"

namespace tallowick {

// Straight alpha from one premultiplied RGBA pixel: when its alpha a is neither
// 0 nor 255, each colour c becomes min(255, c * 255 / a) (rounded down); other
// pixels stay as they are.
std::array<uint8_t, 4> unpremultiply_pixel(std::array<uint8_t, 4> premultiplied);

class SvgDocument {
 public:
  // Parses `bytes` at 96 dpi; the error carries the parser's message.
  static Result<SvgDocument> parse(std::span<const uint8_t> bytes);
  SvgDocument(SvgDocument&&) noexcept;
  SvgDocument& operator=(SvgDocument&&) noexcept;
  ~SvgDocument();

  // The drawing's size in user units: its width and height when they are
  // absolute, else its viewBox, else 100 x 100.
  double width() const { return width_; }
  double height() const { return height_; }

  // The memory the pictures the document embeds hold while it is drawn with
  // render(width, height, scale_x, scale_y): every data: URL the drawing would
  // decode (raster pictures, SVG documents, and the pictures those embed in
  // turn), judged from its header before any is decoded, at 8 bytes a pixel.
  // Outside references are never loaded, nor pictures of kinds whose loaders
  // decode whatever size they are told (XPM, XBM, animated cursors): the
  // drawing leaves those out. A picture over the 512 MiB per-picture limit, or
  // one that brings the pictures and `other_bytes` (the rest of the memory the
  // SVG needs) past it together, fails with "image of WxH pixels exceeds the
  // 512 MiB memory limit". Measured once per document.
  Result<uint64_t> embedded_picture_bytes(uint32_t width, uint32_t height, float scale_x,
                                          float scale_y, uint64_t other_bytes) const;

  // Draws the document at the origin of a transparent width x height canvas
  // scaled by (scale_x, scale_y), and returns straight-alpha RGBA: each colour of
  // a pixel whose alpha a is neither 0 nor 255 becomes min(255, c * 255 / a).
  // A canvas over the memory budget, or one cairo refuses, fails with
  // "failed to allocate SVG render target". The embedded pictures decode only
  // within what embedded_picture_bytes counted (measured here first when it was
  // not): one it refused, or one beyond what it counted, fails the drawing with
  // its text instead of being left out.
  Result<RgbaImage> render(uint32_t width, uint32_t height, float scale_x, float scale_y) const;

 private:
  struct Handle;
  SvgDocument(std::unique_ptr<Handle> handle, double width, double height);
  std::unique_ptr<Handle> handle_;
  double width_ = 100;
  double height_ = 100;
};

}  // namespace tallowick
