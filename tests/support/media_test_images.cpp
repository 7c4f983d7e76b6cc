/*
 * Makes test pictures in three ways: RGBA buffers passed to encode_image, GIF files put together
 * byte by byte, and videos and AVIF files from an ffmpeg child process. The GIF writer stays clear
 * of the encoder so that each frame's rectangle, disposal, transparency and damage come out as its
 * spec gives them. It writes the canvas, palette and loop block once, then a control block, a
 * descriptor and LZW data for each frame.
 */
#include "support/media_test_images.h"

#include <cstdlib>
#include <stdexcept>

#include "imaging/raster.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace tallowick::testing {

RgbaImage solid_rgba(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  RgbaImage img{width, height, {}};
  // Starting from a size_t keeps the product from wrapping in 32 bits.
  img.pixels.reserve(size_t{4} * width * height);
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
  }
  return img;
}

void set_pixel(RgbaImage& image, uint32_t x, uint32_t y, std::array<uint8_t, 4> rgba) {
  // Rows are stored without padding: in an image 16 wide, pixel (3, 2) starts at byte (2 * 16 + 3)
  // * 4 = 140. The caller keeps x and y inside the image.
  std::copy(rgba.begin(), rgba.end(), &image.pixels[(size_t{y} * image.width + x) * 4]);
}

void write_image(const std::filesystem::path& path, const RgbaImage& image,
                 const std::string& format) {
  // A name that matches none of those below is written as PNG.
  ImageFormat f = ImageFormat::Png;
  if (format == "jpeg") f = ImageFormat::Jpeg;
  if (format == "gif") f = ImageFormat::Gif;
  if (format == "webp") f = ImageFormat::WebP;
  if (format == "bmp") f = ImageFormat::Bmp;
  auto bytes = encode_image(image, f);
  if (!bytes) throw std::runtime_error(bytes.error().full_text());
  write_file(path, std::string(bytes->begin(), bytes->end()));
}

namespace {

// GIF stores its 16-bit numbers low byte first: 0x0102 becomes 02 01.
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

// LZW with 2-bit pixels: a clear code before every two pixel codes keeps the
// code width at 3 bits, so no dictionary bookkeeping is needed.
std::string lzw_pixels(const std::vector<uint8_t>& indices, bool broken) {
  std::vector<uint16_t> codes;
  constexpr uint16_t kClear = 4;
  constexpr uint16_t kEnd = 5;
  for (size_t i = 0; i < indices.size(); ++i) {
    // Indices must stay in 0..3, since 4 and 5 are the clear and end codes.
    if (i % 2 == 0) codes.push_back(kClear);
    codes.push_back(indices[i]);
  }
  // A code that is not yet in the table right after a clear: undecodable.
  if (broken) codes = {kClear, 0, 7, 7, 7};
  // Broken data gets the end code and the block framing too, so only the codes within are bad.
  codes.push_back(kEnd);
  std::string data;
  uint32_t acc = 0;
  int bits = 0;
  for (uint16_t c : codes) {
    // Codes fill each byte from its low bits up. Indices 1, 2 give the codes 4, 1, 2, 5, which
    // pack to 8C 0A.
    acc |= uint32_t{c} << bits;
    bits += 3;
    while (bits >= 8) {
      data.push_back(static_cast<char>(acc & 0xff));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) data.push_back(static_cast<char>(acc & 0xff));
  std::string out(1, '\x02');  // minimum code size
  // A block's length is one byte, so 300 bytes of data go out as blocks of 255 and 45; the zero
  // length after the loop ends the list.
  for (size_t i = 0; i < data.size(); i += 255) {
    const size_t n = std::min<size_t>(255, data.size() - i);
    out.push_back(static_cast<char>(n));
    out.append(data, i, n);
  }
  out.push_back('\0');
  return out;
}

}  // namespace

GifFrameSpec gif_fill_frame(uint16_t width, uint16_t height, uint8_t index) {
  GifFrameSpec f;
  f.width = width;
  f.height = height;
  f.indices.assign(size_t{width} * height, index);
  return f;
}

std::string gif_bytes(uint16_t width, uint16_t height, const std::vector<GifFrameSpec>& frames) {
  std::string out = "GIF89a";
  put16(out, width);
  put16(out, height);
  out.push_back(static_cast<char>(0xf1));  // global table of 4 colours
  out.push_back('\0');
  out.push_back('\0');
  const unsigned char palette[12] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0};
  out.append(reinterpret_cast<const char*>(palette), 12);
  // Loop forever, so the file reads as an animation.
  out += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
  for (const GifFrameSpec& f : frames) {
    out += "\x21\xf9\x04";
    // Disposal sits above the two lowest bits and bit 0 says that the transparent index counts:
    // disposal 2 with transparency gives 9.
    const uint8_t flags =
        static_cast<uint8_t>((f.disposal << 2) | (f.transparent_index >= 0 ? 1 : 0));
    out.push_back(static_cast<char>(flags));
    put16(out, 10);  // delay
    out.push_back(static_cast<char>(f.transparent_index >= 0 ? f.transparent_index : 0));
    out.push_back('\0');
    out.push_back(',');
    put16(out, f.left);
    put16(out, f.top);
    put16(out, f.width);
    put16(out, f.height);
    // No table of the frame's own and no interlacing, so the indices refer to the global palette.
    out.push_back('\0');
    out += lzw_pixels(f.indices, f.broken);
  }
  out.push_back(';');
  return out;
}

bool make_video(const std::filesystem::path& path, int frames, int size) {
  const std::string ext = path.extension().string();
  std::vector<std::string> argv{
      "ffmpeg",    "-v",
      "error",     "-y",
      "-f",        "lavfi",
      "-i",        "testsrc=size=" + std::to_string(size) + "x" + std::to_string(size) + ":rate=10",
      "-frames:v", std::to_string(frames)};
  // For other extensions ffmpeg picks the codec itself.
  if (ext == ".mkv" || ext == ".avi") {
    argv.insert(argv.end(), {"-c:v", "ffv1"});
  }
  argv.push_back(path.string());
  auto run = run_process(argv);
  return run && run->success();
}

bool make_avif(const std::filesystem::path& path, const std::string& colour) {
  auto run = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "color=c=" + colour + ":size=16x16", "-frames:v", "1", "-c:v",
                          "libaom-av1", "-still-picture", "1", "-f", "avif", path.string()});
  return run && run->success();
}

}  // namespace tallowick::testing
