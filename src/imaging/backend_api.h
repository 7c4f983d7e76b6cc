// The boundary between the program and the image library modules. The raster
// module (tallowick-imaging) holds every call into libvips, the SVG module
// (tallowick-svg) every call into librsvg and cairo, so that each library is
// loaded only when a picture that needs it is first touched. Both export this
// one table; the entries a module does not serve are null. Only plain C types
// cross this boundary: byte buffers, opaque handles and error text.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// Where the module writes a result of unknown size: `reserve` is asked for
// `size` bytes and returns memory owned by the caller (null when it cannot).
struct TwSink {
  void* context;
  uint8_t* (*reserve)(void* context, size_t size);
};

// Asked, on the drawing thread, for `bytes` more for a picture a drawing
// meets: returns 1 once they are held, 0 when they cannot be had without
// waiting, -1 when the program is ending. A null `ask` grants everything.
struct TwGrant {
  void* context;
  int (*ask)(void* context, uint64_t bytes);
};

// Codec formats, numbered as tallowick::ImageFormat.
enum TwFormat : int { TwPng = 0, TwJpeg = 1, TwGif = 2, TwBmp = 3, TwWebP = 4 };

// Every function that can fail returns 0 on success, else non-zero with the
// error text written to `error`.
struct TwImagingApi {
  // Decodes `bytes` (the first frame of a GIF) to 8-bit sRGB RGBA in `pixels`.
  int (*decode)(const uint8_t* bytes, size_t size, int format, uint32_t* width, uint32_t* height,
                TwSink pixels, TwSink error);
  // Encodes width x height pixels of `bands` 8-bit channels (4: RGBA, 1: gray).
  int (*encode)(const uint8_t* pixels, size_t size, uint32_t width, uint32_t height, int bands,
                int format, TwSink out, TwSink error);

  // A GIF's frames; `bytes` must outlive the handle.
  int (*gif_open)(const uint8_t* bytes, size_t size, uint32_t max_frames, void** handle,
                  uint32_t* count, TwSink error);
  int (*gif_read)(void* handle, uint32_t index, uint32_t* width, uint32_t* height, TwSink pixels,
                  TwSink error);
  void (*gif_close)(void* handle);

  // An SVG document parsed at 96 dpi, and its size in user units.
  int (*svg_parse)(const uint8_t* bytes, size_t size, void** handle, double* width, double* height,
                   TwSink error);
  // Draws premultiplied-then-straightened RGBA into `pixels` (4 * width * height bytes).
  // Each picture the drawing decodes (data: URLs, SVG documents among them,
  // and theirs in turn) is judged from its header before it is decoded: one
  // over the per-picture limit, or pictures that with `other_bytes` exceed it
  // together, fail the drawing with the limit's text. Pictures are decoded
  // within `held` bytes, then as far as `grant` gives more without waiting.
  // Returns 2, with no pixels, when a picture was stopped because it gave
  // none: `*picture_bytes` then says what the pictures need, to be held before
  // a new parse of the document is drawn (this one keeps the picture left out).
  int (*svg_render)(void* handle, double doc_width, double doc_height, uint32_t width,
                    uint32_t height, float scale_x, float scale_y, uint64_t other_bytes,
                    uint64_t held, TwGrant grant, uint64_t* picture_bytes, TwSink pixels,
                    TwSink error);
  void (*svg_close)(void* handle);

  // The size of the picture `bytes` holds (the first frame of a GIF), from its
  // header alone: no pixel is decoded.
  int (*probe)(const uint8_t* bytes, size_t size, int format, uint32_t* width, uint32_t* height,
               TwSink error);
};

// The one symbol the module exports.
#define TALLOWICK_IMAGING_ENTRY "tallowick_imaging_api"
typedef const TwImagingApi* (*TwImagingEntry)();

}  // extern "C"

namespace tallowick {

// Straight alpha from one premultiplied RGBA pixel, in place: when its alpha a
// is neither 0 nor 255, each colour c becomes min(255, c * 255 / a).
inline void unpremultiply_in_place(uint8_t* px) {
  const uint32_t a = px[3];
  if (a == 0 || a == 255) return;
  for (size_t c = 0; c < 3; ++c) {
    const uint32_t v = uint32_t{px[c]} * 255 / a;
    px[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
  }
}

}  // namespace tallowick
