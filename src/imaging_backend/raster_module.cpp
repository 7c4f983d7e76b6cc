// The raster module: every call into libvips. Loaded by the program on first
// use of a picture that needs it; speaks only the plain table of
// imaging/backend_api.h (its SVG entries empty). No exception leaves this file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vips/vips8>

#include "imaging/backend_api.h"
#include "imaging/rgba_image.h"
#include "imaging_backend/module_support.h"
#include "imaging_backend/vips_runtime.h"

namespace tallowick {
namespace {

using vips::VError;
using vips::VImage;

// The library appends every failure to one process-wide buffer, which the
// exception's text is copied from; it is emptied once reported so the next
// failure does not repeat this one's words.
int vips_failure(TwSink error, const char* text) {
  const int status = put_error(error, trimmed_message(text, "image library error"));
  vips_error_clear();
  return status;
}

// A non-owning blob over caller memory; the bytes must outlive every image made
// from it, so pixels are materialised before the bytes go away.
struct Blob {
  VipsBlob* blob;
  Blob(const uint8_t* bytes, size_t size) : blob(vips_blob_new(nullptr, bytes, size)) {}
  ~Blob() { vips_area_unref(VIPS_AREA(blob)); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
};

// Any decoded picture to 8-bit sRGB with alpha: gray expands to equal R, G and B,
// a picture without alpha gets 255, wider channels are scaled to 8 bits.
VImage to_rgba8(VImage img) {
  VipsInterpretation interp = img.interpretation();
  const bool wide = img.format() != VIPS_FORMAT_UCHAR && img.format() != VIPS_FORMAT_CHAR;
  if (wide && interp == VIPS_INTERPRETATION_sRGB) interp = VIPS_INTERPRETATION_RGB16;
  if (wide && interp == VIPS_INTERPRETATION_B_W) interp = VIPS_INTERPRETATION_GREY16;
  if (interp != img.interpretation()) {
    img = img.copy(VImage::option()->set("interpretation", interp));
  }
  if (img.interpretation() != VIPS_INTERPRETATION_sRGB || wide) {
    img = img.colourspace(VIPS_INTERPRETATION_sRGB);
  }
  if (img.bands() > 4) img = img.extract_band(0, VImage::option()->set("n", 4));
  if (img.bands() == 1) img = img.bandjoin({img, img});
  if (img.bands() == 2) {
    VImage gray = img.extract_band(0);
    img = gray.bandjoin({gray, gray, img.extract_band(1)});
  }
  if (img.bands() == 3) img = img.bandjoin_const({255});
  if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
  return img;
}

// Computes rows [top, top + height) of an 8-bit RGBA image on the calling
// thread into `pixels`. A region is used instead of a sink so that no worker
// threads start per picture: the callers already decode one picture per thread.
// The region covers a band of rows at a time, so the library holds a band, not
// a second copy of the whole picture.
bool materialise(const VImage& rgba, int top, int height, uint32_t* out_width, uint32_t* out_height,
                 TwSink pixels) {
  *out_width = static_cast<uint32_t>(rgba.width());
  *out_height = static_cast<uint32_t>(height);
  const size_t row_bytes = size_t{4} * *out_width;
  const size_t total = row_bytes * *out_height;
  uint8_t* out = pixels.reserve(pixels.context, total);
  if (total == 0) return true;
  if (!out) return false;
  constexpr int kBandRows = 256;
  vips::VRegion region = rgba.region();
  for (int band = 0; band < height; band += kBandRows) {
    const int rows = std::min(kBandRows, height - band);
    region.prepare(0, top + band, rgba.width(), rows);
    for (int y = band; y < band + rows; ++y) {
      const VipsPel* row = region.addr(0, top + y);
      std::memcpy(out + row_bytes * static_cast<size_t>(y), row, row_bytes);
    }
  }
  return true;
}

VImage load(int format, VipsBlob* blob) {
  auto options = [] {
    return VImage::option()
        ->set("fail_on", VIPS_FAIL_ON_ERROR)
        ->set("access", VIPS_ACCESS_SEQUENTIAL);
  };
  switch (format) {
    case TwPng:
      return VImage::pngload_buffer(blob, options());
    case TwJpeg:
      return VImage::jpegload_buffer(blob, options());
    case TwGif:
      return VImage::gifload_buffer(blob, options());
    case TwWebP:
      return VImage::webpload_buffer(blob, options());
    case TwBmp:
      return VImage::magickload_buffer(blob, options());
    default:
      break;
  }
  throw VError("unsupported format");  // not reached: the caller checks the format
}

bool put_blob(VipsBlob* blob, TwSink out) {
  size_t size = 0;
  const auto* data = static_cast<const uint8_t*>(vips_blob_get(blob, &size));
  uint8_t* dest = out.reserve(out.context, size);
  if (dest && size > 0) std::memcpy(dest, data, size);
  vips_area_unref(VIPS_AREA(blob));
  return dest != nullptr || size == 0;
}

int decode(const uint8_t* bytes, size_t size, int format, uint32_t* width, uint32_t* height,
           TwSink pixels, TwSink error) {
  if (const char* failure = ensure_vips()) return put_error(error, failure);
  try {
    Blob blob(bytes, size);
    VImage img = load(format, blob.blob);
    if (!fits_image_budget(static_cast<uint64_t>(img.width()), static_cast<uint64_t>(img.height()),
                           4)) {
      return put_error(error, budget_message(static_cast<uint64_t>(img.width()),
                                             static_cast<uint64_t>(img.height())));
    }
    VImage rgba = to_rgba8(img);
    if (!materialise(rgba, 0, rgba.height(), width, height, pixels)) {
      return put_error(error, "out of memory");
    }
    return 0;
  } catch (const std::exception& e) {
    return vips_failure(error, e.what());
  }
}

int encode(const uint8_t* pixels, size_t size, uint32_t width, uint32_t height, int bands,
           int format, TwSink out, TwSink error) {
  if (const char* failure = ensure_vips()) return put_error(error, failure);
  try {
    VImage img =
        VImage::new_from_memory(const_cast<uint8_t*>(pixels), size, static_cast<int>(width),
                                static_cast<int>(height), bands, VIPS_FORMAT_UCHAR)
            .copy(VImage::option()->set(
                "interpretation", bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    VipsBlob* blob = nullptr;
    switch (format) {
      case TwPng:
        blob = img.pngsave_buffer();
        break;
      case TwJpeg:
        blob = img.extract_band(0, VImage::option()->set("n", 3)).jpegsave_buffer();
        break;
      case TwGif:
        blob = img.gifsave_buffer();
        break;
      case TwWebP:
        blob = img.webpsave_buffer();
        break;
      case TwBmp:
        blob = img.magicksave_buffer(VImage::option()->set("format", "bmp"));
        break;
      default:
        return put_error(error, "unsupported encoder");
    }
    if (!put_blob(blob, out)) return put_error(error, "out of memory");
    return 0;
  } catch (const std::exception& e) {
    return vips_failure(error, e.what());
  }
}

struct Gif {
  VipsBlob* blob = nullptr;
  VImage strip;  // the first `count` frames stacked top to bottom, as RGBA
  uint32_t count = 0;
  int page_height = 0;

  ~Gif() {
    strip = VImage();
    if (blob) vips_area_unref(VIPS_AREA(blob));
  }
};

int gif_open(const uint8_t* bytes, size_t size, uint32_t max_frames, void** handle, uint32_t* count,
             TwSink error) {
  if (const char* failure = ensure_vips()) return put_error(error, failure);
  auto gif = std::make_unique<Gif>();
  gif->blob = vips_blob_new(nullptr, bytes, size);
  try {
    VImage header = VImage::gifload_buffer(gif->blob);
    const int pages = vips_image_get_n_pages(header.get_image());
    const uint32_t available = pages > 0 ? static_cast<uint32_t>(pages) : 1;
    gif->count = std::min(available, max_frames);
    gif->page_height = header.height();
    if (!fits_image_budget(static_cast<uint64_t>(header.width()),
                           static_cast<uint64_t>(header.height()), 4)) {
      return put_error(error, budget_message(static_cast<uint64_t>(header.width()),
                                             static_cast<uint64_t>(header.height())));
    }
    if (gif->count > 0) {
      gif->strip = VImage::gifload_buffer(gif->blob, VImage::option()
                                                         ->set("n", static_cast<int>(gif->count))
                                                         ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                                         ->set("access", VIPS_ACCESS_SEQUENTIAL));
      gif->strip = to_rgba8(gif->strip);
    }
  } catch (const std::exception& e) {
    return vips_failure(error, e.what());
  }
  *count = gif->count;
  *handle = gif.release();
  return 0;
}

int gif_read(void* handle, uint32_t index, uint32_t* width, uint32_t* height, TwSink pixels,
             TwSink error) {
  auto* gif = static_cast<Gif*>(handle);
  try {
    if (!materialise(gif->strip, static_cast<int>(index) * gif->page_height, gif->page_height,
                     width, height, pixels)) {
      return put_error(error, "out of memory");
    }
    return 0;
  } catch (const std::exception& e) {
    return vips_failure(error, e.what());
  }
}

void gif_close(void* handle) { delete static_cast<Gif*>(handle); }

int probe(const uint8_t* bytes, size_t size, int format, uint32_t* width, uint32_t* height,
          TwSink error) {
  if (const char* failure = ensure_vips()) return put_error(error, failure);
  try {
    Blob blob(bytes, size);
    VImage img = load(format, blob.blob);
    *width = static_cast<uint32_t>(img.width());
    *height = static_cast<uint32_t>(img.height());
    return 0;
  } catch (const std::exception& e) {
    return vips_failure(error, e.what());
  }
}

constexpr TwImagingApi kApi{decode,  encode,  gif_open, gif_read, gif_close,
                            nullptr, nullptr, nullptr,  probe};

}  // namespace
}  // namespace tallowick

extern "C" __attribute__((visibility("default"))) const TwImagingApi* tallowick_imaging_api() {
  return &tallowick::kApi;
}
