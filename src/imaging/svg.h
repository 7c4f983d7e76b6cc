// SVG drawings through librsvg and cairo. A parsed document is used by one
// thread at a time; separate documents may be used from many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

  // How a drawing holds memory for the pictures the document embeds.
  enum class Grant { Given, NotNow, Ending };
  struct PictureMemory {
    uint64_t other_bytes = 0;  // the rest of the memory the drawing needs
    uint64_t held = 0;         // already held for its pictures
    // Asked for more, without waiting, for a picture the drawing meets;
    // when empty, every picture within the limit is given its memory.
    std::function<Grant(uint64_t bytes)> grant;
  };
  struct Drawing {
    std::optional<RgbaImage> image;  // none: a picture waits for memory
    uint64_t picture_bytes = 0;      // what the pictures met need while it is drawn
  };

  // Draws the document at the origin of a transparent width x height canvas
  // scaled by (scale_x, scale_y), and returns straight-alpha RGBA: each colour
  // of a pixel whose alpha a is neither 0 nor 255 becomes min(255, c * 255 / a).
  // A canvas over the memory budget, or one cairo refuses, fails with
  // "failed to allocate SVG render target".
  //
  // Each picture the drawing decodes (data: URLs of PNG, JPEG, GIF, BMP, ICO
  // and SVG, and the pictures an SVG embeds in turn) is judged before it is
  // decoded, from its header and, for a GIF or a JPEG, its own bytes, at what
  // its loader holds at its peak: a GIF its screen and its largest frame, a
  // JPEG as its frame and first scan tell. One over the 512 MiB per-picture
  // limit, or one that brings the pictures and `memory.other_bytes` past it
  // together, fails the drawing with "image of WxH pixels exceeds the 512 MiB
  // memory limit" (WxH the largest size it decodes). The others decode within
  // `memory.held`, then as far as `memory.grant` gives more. A picture it does
  // not give more for is stopped, and the drawing gives no image: this
  // document keeps that picture left out, so a new parse is drawn once
  // `picture_bytes` are held. Outside references are never loaded. A picture
  // of another kind (TIFF, WebP, ...) fails the drawing with "embedded <kind>
  // picture not drawn: " and why, and so does a GIF whose bytes were not
  // found before the drawing met it.
  Result<Drawing> draw(uint32_t width, uint32_t height, float scale_x, float scale_y,
                       const PictureMemory& memory) const;
  // draw() with every picture within the limit given its memory.
  Result<RgbaImage> render(uint32_t width, uint32_t height, float scale_x, float scale_y) const;

 private:
  struct Handle;
  SvgDocument(std::unique_ptr<Handle> handle, double width, double height);
  std::unique_ptr<Handle> handle_;
  double width_ = 100;
  double height_ = 100;
};

}  // namespace tallowick
