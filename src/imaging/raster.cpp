// The raster adapter over libvips. Every vips call stays in this file, every
// VError is caught here, and every decoded picture becomes 8-bit sRGB RGBA in
// one place (to_rgba8).
#include "imaging/raster.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vips/vips8>

#include "imaging/vips_runtime.h"

namespace tallowick {
namespace {

using vips::VError;
using vips::VImage;

struct Signature {
  size_t offset;
  std::string_view bytes;
  ImageFormat format;
};

// Signatures at fixed offsets. Order matters only where one is a prefix of another.
constexpr std::array<Signature, 17> kSignatures{{
    {0, std::string_view("\x89PNG\r\n\x1a\n", 8), ImageFormat::Png},
    {0, std::string_view("\xff\xd8\xff", 3), ImageFormat::Jpeg},
    {0, "GIF87a", ImageFormat::Gif},
    {0, "GIF89a", ImageFormat::Gif},
    {0, std::string_view("MM\0*", 4), ImageFormat::Tiff},
    {0, std::string_view("II*\0", 4), ImageFormat::Tiff},
    {0, "BM", ImageFormat::Bmp},
    {0, std::string_view("\0\0\1\0", 4), ImageFormat::Ico},
    {0, "#?RADIANCE", ImageFormat::Hdr},
    {0, std::string_view("\x76\x2f\x31\x01", 4), ImageFormat::OpenExr},
    {0, "farbfeld", ImageFormat::Farbfeld},
    {0, "qoif", ImageFormat::Qoi},
    {0, "DDS ", ImageFormat::Dds},
    {4, "ftypavif", ImageFormat::Avif},
    {4, "ftypavis", ImageFormat::Avif},
    {4, "ftypheic", ImageFormat::Avif},
    {4, "ftypmif1", ImageFormat::Avif},
}};

bool starts_with_at(std::span<const uint8_t> bytes, size_t offset, std::string_view sig) {
  if (bytes.size() < offset + sig.size()) return false;
  return std::memcmp(bytes.data() + offset, sig.data(), sig.size()) == 0;
}

std::string trimmed_vips_message(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty()) s = "image library error";
  return s;
}

// A non-owning blob over caller memory; the bytes must outlive every image made
// from it, so callers materialise pixels before the bytes go away.
struct Blob {
  VipsBlob* blob;
  explicit Blob(std::span<const uint8_t> bytes)
      : blob(vips_blob_new(nullptr, bytes.data(), bytes.size())) {}
  ~Blob() { vips_area_unref(VIPS_AREA(blob)); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
};

Status check_budget(uint64_t width, uint64_t height) {
  if (fits_image_budget(width, height, 4)) return {};
  return fail(fmt::format("image of {}x{} pixels exceeds the 512 MiB memory limit", width, height));
}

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
// thread. A region is used instead of a sink so that no worker threads start
// per picture: the callers already decode one picture per thread.
RgbaImage materialise(const VImage& rgba, int top, int height) {
  RgbaImage out;
  out.width = static_cast<uint32_t>(rgba.width());
  out.height = static_cast<uint32_t>(height);
  const size_t row_bytes = size_t{4} * out.width;
  out.pixels.resize(row_bytes * out.height);
  if (out.pixels.empty()) return out;
  vips::VRegion region = rgba.region();
  region.prepare(0, top, rgba.width(), height);
  for (int y = 0; y < height; ++y) {
    const VipsPel* row = region.addr(0, top + y);
    std::memcpy(&out.pixels[row_bytes * static_cast<size_t>(y)], row, row_bytes);
  }
  return out;
}

RgbaImage materialise(const VImage& rgba) { return materialise(rgba, 0, rgba.height()); }

VImage load(ImageFormat format, VipsBlob* blob) {
  auto options = [] {
    return VImage::option()
        ->set("fail_on", VIPS_FAIL_ON_ERROR)
        ->set("access", VIPS_ACCESS_SEQUENTIAL);
  };
  switch (format) {
    case ImageFormat::Png:
      return VImage::pngload_buffer(blob, options());
    case ImageFormat::Jpeg:
      return VImage::jpegload_buffer(blob, options());
    case ImageFormat::Gif:
      return VImage::gifload_buffer(blob, options());
    case ImageFormat::WebP:
      return VImage::webpload_buffer(blob, options());
    case ImageFormat::Bmp:
      return VImage::magickload_buffer(blob, options());
    default:
      break;
  }
  throw VError("unsupported format");  // not reached: callers check is_codec_format
}

Result<std::vector<uint8_t>> blob_bytes(VipsBlob* blob) {
  size_t size = 0;
  const auto* data = static_cast<const uint8_t*>(vips_blob_get(blob, &size));
  std::vector<uint8_t> out(data, data + size);
  vips_area_unref(VIPS_AREA(blob));
  return out;
}

}  // namespace

std::string_view image_format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
      return "PNG";
    case ImageFormat::Jpeg:
      return "JPEG";
    case ImageFormat::Gif:
      return "GIF";
    case ImageFormat::Bmp:
      return "BMP";
    case ImageFormat::WebP:
      return "WebP";
    case ImageFormat::Tiff:
      return "TIFF";
    case ImageFormat::Ico:
      return "ICO";
    case ImageFormat::Avif:
      return "AVIF";
    case ImageFormat::Qoi:
      return "QOI";
    case ImageFormat::Pnm:
      return "PNM";
    case ImageFormat::Tga:
      return "TGA";
    case ImageFormat::Dds:
      return "DDS";
    case ImageFormat::Hdr:
      return "HDR";
    case ImageFormat::OpenExr:
      return "OpenEXR";
    case ImageFormat::Farbfeld:
      return "farbfeld";
  }
  return "unknown";
}

bool is_codec_format(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png:
    case ImageFormat::Jpeg:
    case ImageFormat::Gif:
    case ImageFormat::Bmp:
    case ImageFormat::WebP:
      return true;
    default:
      return false;
  }
}

std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes) {
  for (const auto& sig : kSignatures) {
    if (starts_with_at(bytes, sig.offset, sig.bytes)) return sig.format;
  }
  if (starts_with_at(bytes, 0, "RIFF") && starts_with_at(bytes, 8, "WEBP")) {
    return ImageFormat::WebP;
  }
  // Netpbm: "P1" to "P7" followed by white space.
  if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
      (bytes[2] == ' ' || bytes[2] == '\n' || bytes[2] == '\r' || bytes[2] == '\t')) {
    return ImageFormat::Pnm;
  }
  return std::nullopt;
}

std::optional<ImageFormat> image_format_from_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.empty() || ext == ".") return std::nullopt;
  ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static const std::array<std::pair<std::string_view, ImageFormat>, 19> kTable{{
      {"png", ImageFormat::Png},     {"jpg", ImageFormat::Jpeg},  {"jpeg", ImageFormat::Jpeg},
      {"gif", ImageFormat::Gif},     {"bmp", ImageFormat::Bmp},   {"webp", ImageFormat::WebP},
      {"tif", ImageFormat::Tiff},    {"tiff", ImageFormat::Tiff}, {"ico", ImageFormat::Ico},
      {"avif", ImageFormat::Avif},   {"qoi", ImageFormat::Qoi},   {"pbm", ImageFormat::Pnm},
      {"pgm", ImageFormat::Pnm},     {"ppm", ImageFormat::Pnm},   {"pam", ImageFormat::Pnm},
      {"tga", ImageFormat::Tga},     {"dds", ImageFormat::Dds},   {"hdr", ImageFormat::Hdr},
      {"exr", ImageFormat::OpenExr},
  }};
  for (const auto& [name, format] : kTable) {
    if (ext == name) return format;
  }
  if (ext == "ff") return ImageFormat::Farbfeld;
  return std::nullopt;
}

Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, ImageFormat format) {
  if (!is_codec_format(format)) {
    return fail(fmt::format("the {} image format is not supported", image_format_name(format)));
  }
  TRY(ensure_vips());
  try {
    Blob blob(bytes);
    VImage img = load(format, blob.blob);
    TRY(check_budget(static_cast<uint64_t>(img.width()), static_cast<uint64_t>(img.height())));
    return materialise(to_rgba8(img));
  } catch (const VError& e) {
    return fail(trimmed_vips_message(e.what()));
  } catch (const std::exception& e) {
    return fail(trimmed_vips_message(e.what()));
  }
}

Result<std::vector<uint8_t>> encode_image(const RgbaImage& image, ImageFormat format) {
  if (!is_codec_format(format)) {
    return fail(fmt::format("the {} image format cannot be encoded", image_format_name(format)));
  }
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < uint64_t{4} * image.width * image.height) {
    return fail(fmt::format("cannot encode an image of {}x{} pixels", image.width, image.height));
  }
  TRY(ensure_vips());
  try {
    VImage img = VImage::new_from_memory(const_cast<uint8_t*>(image.pixels.data()),
                                         image.pixels.size(), static_cast<int>(image.width),
                                         static_cast<int>(image.height), 4, VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    switch (format) {
      case ImageFormat::Png:
        return blob_bytes(img.pngsave_buffer());
      case ImageFormat::Jpeg:
        return blob_bytes(img.extract_band(0, VImage::option()->set("n", 3)).jpegsave_buffer());
      case ImageFormat::Gif:
        return blob_bytes(img.gifsave_buffer());
      case ImageFormat::WebP:
        return blob_bytes(img.webpsave_buffer());
      case ImageFormat::Bmp:
        return blob_bytes(img.magicksave_buffer(VImage::option()->set("format", "bmp")));
      default:
        break;
    }
    return fail("unsupported encoder");
  } catch (const VError& e) {
    return fail(trimmed_vips_message(e.what()));
  } catch (const std::exception& e) {
    return fail(trimmed_vips_message(e.what()));
  }
}

Result<std::vector<uint8_t>> encode_gray_png(uint32_t width, uint32_t height,
                                             std::span<const uint8_t> data) {
  if (width == 0 || height == 0 || data.size() != uint64_t{width} * height) {
    return fail(fmt::format("cannot encode an image of {}x{} pixels", width, height));
  }
  TRY(ensure_vips());
  try {
    VImage img = VImage::new_from_memory(const_cast<uint8_t*>(data.data()), data.size(),
                                         static_cast<int>(width), static_cast<int>(height), 1,
                                         VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    return blob_bytes(img.pngsave_buffer());
  } catch (const VError& e) {
    return fail(trimmed_vips_message(e.what()));
  } catch (const std::exception& e) {
    return fail(trimmed_vips_message(e.what()));
  }
}

struct GifFrames::Impl {
  std::vector<uint8_t> bytes;  // outlives `strip`, which reads from it lazily
  VipsBlob* blob = nullptr;
  VImage strip;  // the first `count` frames stacked top to bottom, as RGBA
  uint32_t count = 0;
  int page_height = 0;

  ~Impl() {
    strip = VImage();
    if (blob) vips_area_unref(VIPS_AREA(blob));
  }
};

GifFrames::GifFrames(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GifFrames::GifFrames(GifFrames&&) noexcept = default;
GifFrames& GifFrames::operator=(GifFrames&&) noexcept = default;
GifFrames::~GifFrames() = default;

Result<GifFrames> GifFrames::open(std::vector<uint8_t> bytes, uint32_t max_frames) {
  TRY(ensure_vips());
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  impl->blob = vips_blob_new(nullptr, impl->bytes.data(), impl->bytes.size());
  try {
    VImage header = VImage::gifload_buffer(impl->blob);
    const int pages = vips_image_get_n_pages(header.get_image());
    const uint32_t available = pages > 0 ? static_cast<uint32_t>(pages) : 1;
    impl->count = std::min(available, max_frames);
    impl->page_height = header.height();
    TRY(check_budget(static_cast<uint64_t>(header.width()),
                     static_cast<uint64_t>(header.height())));
    if (impl->count > 0) {
      impl->strip = VImage::gifload_buffer(impl->blob, VImage::option()
                                                           ->set("n", static_cast<int>(impl->count))
                                                           ->set("fail_on", VIPS_FAIL_ON_ERROR)
                                                           ->set("access", VIPS_ACCESS_SEQUENTIAL));
      impl->strip = to_rgba8(impl->strip);
    }
  } catch (const VError& e) {
    return fail(trimmed_vips_message(e.what()));
  } catch (const std::exception& e) {
    return fail(trimmed_vips_message(e.what()));
  }
  return GifFrames(std::move(impl));
}

uint32_t GifFrames::frame_count() const { return impl_->count; }

Result<RgbaImage> GifFrames::read_frame(uint32_t index) {
  if (index >= impl_->count) return fail(fmt::format("no frame {} in this GIF", index + 1));
  try {
    return materialise(impl_->strip, static_cast<int>(index) * impl_->page_height,
                       impl_->page_height);
  } catch (const VError& e) {
    return fail(trimmed_vips_message(e.what()));
  } catch (const std::exception& e) {
    return fail(trimmed_vips_message(e.what()));
  }
}

}  // namespace tallowick
