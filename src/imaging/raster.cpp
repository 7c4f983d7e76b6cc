// Raster formats: signatures and names here; PNG files decode with libpng
// directly (imaging/png_reader.h); other decoding, every encoding, and any PNG
// file libpng does not read cleanly go through the image library module
// (imaging/backend.h), loaded on first use.
#include "imaging/raster.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <string>

#include "base/text.h"
#include "imaging/backend.h"
#include "imaging/png_reader.h"

namespace tallowick {
namespace {

struct Signature {
  size_t offset;
  // Entries that contain a zero byte give their length explicitly, because a string_view built
  // from a plain literal ends at the first zero: "MM\0*" would shrink to "MM".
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

// The length is checked first so that memcmp stays inside the file; a file too short for the
// signature is simply no match. "ftypavif" at offset 4 needs at least 12 bytes.
bool starts_with_at(std::span<const uint8_t> bytes, size_t offset, std::string_view sig) {
  if (bytes.size() < offset + sig.size()) return false;
  return std::memcmp(bytes.data() + offset, sig.data(), sig.size()) == 0;
}

// module_format() passes the enum value straight to the module, so these five numbers must agree
// on both sides. The formats listed here are the ones is_codec_format() accepts; one added there
// needs its line here too.
static_assert(static_cast<int>(ImageFormat::Png) == TwPng &&
              static_cast<int>(ImageFormat::Jpeg) == TwJpeg &&
              static_cast<int>(ImageFormat::Gif) == TwGif &&
              static_cast<int>(ImageFormat::Bmp) == TwBmp &&
              static_cast<int>(ImageFormat::WebP) == TwWebP);

// The module's format number for a codec format.
int module_format(ImageFormat format) { return static_cast<int>(format); }

// Turns a module call's outcome into a Result: any rc but 0 is a failure, and whatever pixels had
// arrived by then are dropped.
Result<RgbaImage> image_from(int rc, uint32_t width, uint32_t height, std::vector<uint8_t> pixels,
                             std::string error) {
  if (rc != 0) return fail(std::move(error));
  return RgbaImage{width, height, std::move(pixels)};
}

// Why a PNG that neither libpng nor the general decoder reads is refused:
// libpng's words, which name the fault (a file cut short, a damaged chunk),
// where it gave any; the general decoder's otherwise.
std::string png_refusal_or(std::string& libpng_words, std::string& general) {
  // Both arguments are lvalues, so the move empties whichever string is chosen; callers must not
  // read either one afterwards.
  return std::move(libpng_words.empty() ? general : libpng_words);
}

// The rows the general decoder holds for a PNG libpng would not read directly:
// an interlaced one is read whole, at up to 8 bytes a pixel (16-bit RGBA),
// before it is converted; otherwise it streams.
uint64_t general_png_rows(std::span<const uint8_t> bytes, const ImageSize& size) {
  // The sum is 8 + 4 + 4 + 12 = 28, the index of the last IHDR data byte, so a file needs at least
  // 29 bytes to have it.
  constexpr size_t kInterlaceByte = 28;  // signature, IHDR length and type, 12 header bytes
  if (bytes.size() <= kInterlaceByte || bytes[kInterlaceByte] == 0) return 0;
  // Widening before multiplying keeps the product from wrapping at 32 bits: 30000x30000 pixels
  // give 7,200,000,000 bytes.
  return uint64_t{8} * size.width * size.height;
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
  // Reached only by a value that is none of the enumerators. The switch has no default, so that
  // compilers can warn when a new format is left without a name.
  return "unknown";
}

// The gate in front of module_format(): decoding, probing and encoding test it first, since the
// numbers of other formats are not checked against the module's.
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

// Goes by content alone and returns the first match. TGA has no entry among these checks, so it is
// recognised only by image_format_from_extension().
std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes) {
  for (const auto& sig : kSignatures) {
    if (starts_with_at(bytes, sig.offset, sig.bytes)) return sig.format;
  }
  // Bytes 4 to 7 hold the RIFF size, which differs from file to file, so the two marks are
  // compared separately instead of as one table entry.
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
  // A name ending in a dot has the extension "."; it counts as none, like a name without a dot.
  if (ext.empty() || ext == ".") return std::nullopt;
  // The table holds lower-case names without the dot, so ".JPG" becomes "jpg" before the lookup.
  ext = ascii_lower(std::string_view(ext).substr(1));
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

// A PNG takes up to three steps: the chunk walk, libpng, then the module. The first can refuse the
// file outright, while a refusal by libpng only leaves its words behind and falls through to the
// module. Other formats go straight to the module.
Result<RgbaImage> decode_image(std::span<const uint8_t> bytes, ImageFormat format) {
  if (!is_codec_format(format)) {
    return fail(fmt::format("the {} image format is not supported", image_format_name(format)));
  }
  std::string libpng_words;
  if (format == ImageFormat::Png) {
    if (auto refusal = png_chunk_beyond_file(bytes)) return fail(std::move(*refusal));
    if (const auto size = read_png_size(bytes, &libpng_words)) {
      // Checked between the two libpng reads because read_png() allocates the whole picture, 4
      // bytes a pixel, before it reads the first row.
      if (!fits_image_budget(size->width, size->height, 4)) {
        return fail(fmt::format("image of {}x{} pixels exceeds the 512 MiB memory limit",
                                size->width, size->height));
      }
      if (auto image = read_png(bytes, &libpng_words)) return std::move(*image);
    }
  }
  // A PNG that libpng reads has returned by now, so it does not need the module at all.
  const TwImagingApi* api = TRY(imaging_api());
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  std::string error;
  const int rc = api->decode(bytes.data(), bytes.size(), module_format(format), &width, &height,
                             byte_sink(pixels), text_sink(error));
  // For formats other than PNG libpng_words is still empty, so the module's own error is the one
  // reported.
  return image_from(rc, width, height, std::move(pixels), png_refusal_or(libpng_words, error));
}

// Follows the same steps as decode_image() but stops at the size. It does not apply the memory
// limit, and damage after the header may show up only when the picture is decoded.
Result<ImageSize> probe_image_size(std::span<const uint8_t> bytes, ImageFormat format) {
  if (!is_codec_format(format)) {
    return fail(fmt::format("the {} image format is not supported", image_format_name(format)));
  }
  std::string libpng_words;
  if (format == ImageFormat::Png) {
    if (auto refusal = png_chunk_beyond_file(bytes)) return fail(std::move(*refusal));
    if (const auto size = read_png_size(bytes, &libpng_words)) {
      // The third value is what the decode holds besides the picture. For 1000x1000 pixels of
      // 16-bit RGBA that is 3 rows of 8000 bytes, 24,000; interlaced, 1002 rows, 8,016,000.
      return ImageSize{size->width, size->height, size->row_bytes_held};
    }
  }
  const TwImagingApi* api = TRY(imaging_api());
  ImageSize size;
  std::string error;
  if (api->probe(bytes.data(), bytes.size(), module_format(format), &size.width, &size.height,
                 text_sink(error)) != 0) {
    return fail(png_refusal_or(libpng_words, error));
  }
  // Needs the width and height the probe has just filled in.
  if (format == ImageFormat::Png) size.decoder_bytes = general_png_rows(bytes, size);
  return size;
}

Result<std::vector<uint8_t>> encode_image(const RgbaImage& image, ImageFormat format) {
  if (!is_codec_format(format)) {
    return fail(fmt::format("the {} image format cannot be encoded", image_format_name(format)));
  }
  // A buffer longer than the picture passes here, unlike in encode_gray_png(), which wants the
  // exact size.
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() < uint64_t{4} * image.width * image.height) {
    return fail(fmt::format("cannot encode an image of {}x{} pixels", image.width, image.height));
  }
  const TwImagingApi* api = TRY(imaging_api());
  std::vector<uint8_t> out;
  std::string error;
  if (api->encode(image.pixels.data(), image.pixels.size(), image.width, image.height, 4,
                  module_format(format), byte_sink(out), text_sink(error)) != 0) {
    return fail(std::move(error));
  }
  return out;
}

Result<std::vector<uint8_t>> encode_gray_png(uint32_t width, uint32_t height,
                                             std::span<const uint8_t> data) {
  // Zero sides are tested apart because 0x5 pixels with empty data would satisfy the size
  // comparison.
  if (width == 0 || height == 0 || data.size() != uint64_t{width} * height) {
    return fail(fmt::format("cannot encode an image of {}x{} pixels", width, height));
  }
  const TwImagingApi* api = TRY(imaging_api());
  std::vector<uint8_t> out;
  std::string error;
  if (api->encode(data.data(), data.size(), width, height, 1, module_format(ImageFormat::Png),
                  byte_sink(out), text_sink(error)) != 0) {
    return fail(std::move(error));
  }
  return out;
}

// Owns the open GIF: the file's bytes and the module's handle live and die together. Copying is
// disabled because two copies would close the same handle.
struct GifFrames::Impl {
  std::vector<uint8_t> bytes;  // outlives `handle`, which reads from it lazily
  const TwImagingApi* api = nullptr;
  void* handle = nullptr;
  uint32_t count = 0;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    // The destructor body runs before the members are destroyed, so the bytes still exist while
    // the handle is closed.
    if (handle) api->gif_close(handle);
  }
};

GifFrames::GifFrames(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it. A moved-from object has no Impl, so its frames must not be asked for.
GifFrames::GifFrames(GifFrames&&) noexcept = default;
GifFrames& GifFrames::operator=(GifFrames&&) noexcept = default;
GifFrames::~GifFrames() = default;

Result<GifFrames> GifFrames::open(std::vector<uint8_t> bytes, uint32_t max_frames) {
  auto impl = std::make_unique<Impl>();
  impl->api = TRY(imaging_api());
  // The bytes reach their final place before gif_open() is given their address. Impl sits on the
  // heap, so moving the GifFrames later does not disturb that address.
  impl->bytes = std::move(bytes);
  std::string error;
  if (impl->api->gif_open(impl->bytes.data(), impl->bytes.size(), max_frames, &impl->handle,
                          &impl->count, text_sink(error)) != 0) {
    return fail(std::move(error));
  }
  return GifFrames(std::move(impl));
}

uint32_t GifFrames::frame_count() const { return impl_->count; }

Result<RgbaImage> GifFrames::read_frame(uint32_t index) {
  // Indexes start at 0 but the message counts from 1: index 5 of a GIF with 5 frames reports "no
  // frame 6".
  if (index >= impl_->count) return fail(fmt::format("no frame {} in this GIF", index + 1));
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  std::string error;
  const int rc = impl_->api->gif_read(impl_->handle, index, &width, &height, byte_sink(pixels),
                                      text_sink(error));
  return image_from(rc, width, height, std::move(pixels), std::move(error));
}

}  // namespace tallowick
