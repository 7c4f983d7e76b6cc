#include "imaging/svg.h"

#include <cairo.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <librsvg/rsvg.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "imaging/backend.h"
#include "imaging/memory_budget.h"
#include "imaging/raster.h"
#include "media/image_import.h"
#include "media/image_pipeline.h"
#include "platform/shutdown.h"
#include "support/media_test_images.h"
#include "support/png_test_files.h"
#include "support/result_matchers.h"
#include "support/run_tallowick.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SvgDocument, SizeFromDimensionsViewBoxOrDefault) {
  const struct {
    const char* svg;
    double w, h;
  } cases[] = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"/>)", 200, 100},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 60"/>)", 30, 60},
      {R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.svg);
    auto doc = SvgDocument::parse(bytes_of(c.svg));
    ASSERT_OK(doc);
    EXPECT_DOUBLE_EQ(doc->width(), c.w);
    EXPECT_DOUBLE_EQ(doc->height(), c.h);
  }
}

TEST(SvgDocument, BrokenXmlFailsWithTheParsersMessage) {
  auto doc = SvgDocument::parse(bytes_of("<svg"));
  ASSERT_FALSE(doc);
  EXPECT_FALSE(doc.error().message().empty());
}

TEST(SvgDocument, RendersStraightAlpha) {
  auto doc = SvgDocument::parse(
      bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="2">)"
               R"(<rect width="2" height="2" fill="#ff0000" fill-opacity="0.5"/>)"
               R"(<rect x="2" width="2" height="2" fill="#0000ff"/></svg>)"));
  ASSERT_TRUE(doc);
  auto image = doc->render(8, 4, 2.0f, 2.0f);
  ASSERT_OK(image);
  ASSERT_EQ(image->pixels.size(), 8u * 4 * 4);
  const uint8_t* left = &image->pixels[0];
  EXPECT_EQ(left[0], 255);  // un-premultiplied back to full red
  EXPECT_NEAR(left[3], 128, 1);
  const uint8_t* right = &image->pixels[4 * 7];
  EXPECT_EQ((std::vector<uint8_t>{right, right + 4}), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(SvgDocument, UnpremultipliesOnlyPartlyTransparentPixels) {
  using Px = std::array<uint8_t, 4>;
  const struct {
    Px in, out;
  } cases[] = {
      {{64, 0, 0, 128}, {127, 0, 0, 128}}, {{200, 100, 3, 100}, {255, 255, 7, 100}},
      {{10, 20, 30, 0}, {10, 20, 30, 0}},  {{10, 20, 30, 255}, {10, 20, 30, 255}},
      {{1, 1, 1, 1}, {255, 255, 255, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(unpremultiply_pixel(c.in), c.out);
  }
}

// `svg` drawn straight onto a cairo surface and turned into straight RGBA one
// byte at a time: the plain form of what a render does.
std::vector<uint8_t> drawn_by_cairo(std::string_view svg, double doc_width, double doc_height,
                                    uint32_t width, uint32_t height, float scale_x, float scale_y) {
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), nullptr);
  if (!handle) return {};
  rsvg_handle_set_dpi(handle, 96.0);
  cairo_surface_t* surface = cairo_image_surface_create(
      CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale_x, scale_y);
  const RsvgRectangle viewport{0, 0, doc_width, doc_height};
  rsvg_handle_render_document(handle, cr, &viewport, nullptr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<uint8_t> out;
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, data + size_t{y} * static_cast<size_t>(stride) + 4 * size_t{x}, 4);
      const auto px =
          unpremultiply_pixel({static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
                               static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 24)});
      out.insert(out.end(), px.begin(), px.end());
    }
  }
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return out;
}

// `svg` rendered by the module into memory full of other bytes, `offset` bytes
// past a word boundary (cairo draws directly only at a word boundary).
std::vector<uint8_t> rendered_into_used_memory(std::string_view svg, uint32_t width,
                                               uint32_t height, float scale_x, float scale_y,
                                               size_t offset) {
  const auto api = svg_api();
  if (!api) return {};
  void* document = nullptr;
  double doc_width = 0;
  double doc_height = 0;
  std::string error;
  if ((*api)->svg_parse(reinterpret_cast<const uint8_t*>(svg.data()), svg.size(), &document,
                        &doc_width, &doc_height, text_sink(error)) != 0) {
    return {};
  }
  struct Target {
    std::vector<uint8_t> bytes;
    size_t offset;
  } target{{}, offset};
  const TwSink used{&target, [](void* context, size_t size) -> uint8_t* {
                      auto& t = *static_cast<Target*>(context);
                      t.bytes.assign(size + t.offset, 0xA5);
                      return t.bytes.data() + t.offset;
                    }};
  uint64_t picture_bytes = 0;
  const int status =
      (*api)->svg_render(document, doc_width, doc_height, width, height, scale_x, scale_y, 0, 0,
                         TwGrant{nullptr, nullptr}, &picture_bytes, used, text_sink(error));
  (*api)->svg_close(document);
  if (status != 0 || target.bytes.size() < offset) return {};
  return {target.bytes.begin() + static_cast<ptrdiff_t>(offset), target.bytes.end()};
}

// A render moves whole pixels and un-premultiplies only the partly transparent
// ones, drawn straight into the pixels or, where it cannot be, on a surface of
// cairo's own: either way it must give the bytes of the pixel-by-pixel
// conversion for every alpha (0, 1, 254 and 255 among them), colours at and
// below their alpha, and widths of every remainder.
TEST(SvgDocument, RenderGivesTheBytesOfThePlainConversion) {
  const std::string gradients =
      R"s(<svg xmlns="http://www.w3.org/2000/svg" width="255" height="8"><defs>)s"
      R"s(<linearGradient id="o"><stop offset="0" stop-color="#ff8001" stop-opacity="0"/>)s"
      R"s(<stop offset="1" stop-color="#ff8001"/></linearGradient>)s"
      R"s(<linearGradient id="w"><stop offset="0" stop-color="#fff" stop-opacity="0"/>)s"
      R"s(<stop offset="1" stop-color="#fff"/></linearGradient>)s"
      R"s(<linearGradient id="c"><stop offset="0" stop-color="#00f"/>)s"
      R"s(<stop offset="1" stop-color="#f0f" stop-opacity="0.5"/></linearGradient></defs>)s"
      R"s(<rect width="255" height="3" fill="url(#o)"/>)s"
      R"s(<rect y="3" width="255" height="3" fill="url(#w)"/>)s"
      R"s(<rect y="6" width="255" height="2" fill="url(#c)"/></svg>)s";
  const std::string shapes =
      R"s(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)s"
      R"s(<rect width="5" height="10" fill="#fff" fill-opacity="0.004"/>)s"
      R"s(<rect x="5" width="5" height="10" fill="#010203" fill-opacity="0.996"/>)s"
      R"s(<circle cx="14" cy="5" r="4.3" fill="#7f3fc0"/>)s"
      R"s(<path d="M10 0 L20 10" stroke="#000" stroke-width="0.7"/></svg>)s";
  // Stretches of 16 pixels all of one alpha: 1, 2, 254, 255.
  const std::string flat =
      R"s(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="2">)s"
      R"s(<rect width="16" height="2" fill="#fff" fill-opacity="0.004"/>)s"
      R"s(<rect x="16" width="16" height="2" fill="#ff8040" fill-opacity="0.008"/>)s"
      R"s(<rect x="32" width="16" height="2" fill="#fff" fill-opacity="0.996"/>)s"
      R"s(<rect x="48" width="16" height="2" fill="#ff8040"/></svg>)s";
  const struct {
    const char* name;
    const std::string& svg;
    uint32_t width, height;
  } cases[] = {
      {"gradients at their own size", gradients, 255, 8},
      {"gradients one pixel wide", gradients, 1, 8},
      {"gradients 3 wide", gradients, 3, 5},
      {"gradients 257 wide", gradients, 257, 9},
      {"gradients 333 wide", gradients, 333, 11},
      {"flat stretches at their own size", flat, 64, 2},
      {"flat stretches 160 wide", flat, 160, 3},
      {"shapes 7 wide", shapes, 7, 3},
      {"shapes 61 wide", shapes, 61, 31},
  };
  std::set<uint8_t> alphas;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = SvgDocument::parse(bytes_of(c.svg));
    ASSERT_OK(doc);
    const float scale_x = static_cast<float>(c.width / doc->width());
    const float scale_y = static_cast<float>(c.height / doc->height());
    auto image = doc->render(c.width, c.height, scale_x, scale_y);
    ASSERT_OK(image);
    const std::vector<uint8_t> expected =
        drawn_by_cairo(c.svg, doc->width(), doc->height(), c.width, c.height, scale_x, scale_y);
    ASSERT_EQ(expected.size(), size_t{4} * c.width * c.height);
    EXPECT_EQ(image->pixels, expected);
    for (const size_t offset : {0, 1}) {
      SCOPED_TRACE(offset);
      EXPECT_EQ(rendered_into_used_memory(c.svg, c.width, c.height, scale_x, scale_y, offset),
                expected);
    }
    for (size_t i = 3; i < expected.size(); i += 4) alphas.insert(expected[i]);
  }
  for (const uint8_t a : {0, 1, 2, 127, 128, 253, 254, 255}) {
    EXPECT_TRUE(alphas.contains(a)) << "no pixel of alpha " << int{a};
  }
}

TEST(SvgDocument, CanvasOverTheBudgetIsRefused) {
  auto doc = SvgDocument::parse(bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg"/>)"));
  ASSERT_TRUE(doc);
  for (auto [w, h] : {std::pair{40000u, 10u}, std::pair{20000u, 20000u}}) {
    auto image = doc->render(w, h, 1.0f, 1.0f);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().full_text(), "failed to allocate SVG render target");
  }
}

// Embedded pictures: data: URLs the drawing decodes, sized from their headers.

std::string le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Pictures that are all header: a picture's size, and no pixel to decode.
std::string png_header(uint32_t width, uint32_t height) {
  return std::string("\x89PNG\r\n\x1a\n") +
         testing::png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5)) +
         testing::png_chunk("IDAT", "x") + testing::png_chunk("IEND", "");
}
std::string gif_header(uint32_t width, uint32_t height) {
  return "GIF89a" + le16(width) + le16(height) + std::string("\0\0\0,\0\0\0\0", 8) + le16(width) +
         le16(height) + std::string("\0\x02\x02\x4c\x01\0;", 7);
}
std::string bmp_header(uint32_t width, uint32_t height) {
  return "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) + le16(1) +
         le16(24) + le32(0) + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0);
}
// A JPEG whose frame header declares width x height over a frame of 8 x 8.
std::string jpeg_header(uint32_t width, uint32_t height) {
  const auto encoded =
      encode_image(RgbaImage{8, 8, std::vector<uint8_t>(8 * 8 * 4, 255)}, ImageFormat::Jpeg);
  if (!encoded) return {};
  std::string bytes(encoded->begin(), encoded->end());
  const size_t frame = bytes.find("\xff\xc0");
  if (frame == std::string::npos) return {};
  bytes.replace(frame + 5, 4, be32(height).substr(2) + be32(width).substr(2));
  return bytes;
}
// A binary PNM and a run-length TGA whose headers declare width x height,
// with a few pixels: loaders that stop without a reason of their own.
std::string pnm_header(uint32_t width, uint32_t height) {
  return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(16, '\0');
}
std::string tga_header(uint32_t width, uint32_t height) {
  return std::string("\0\0\x0a\0\0\0\0\0\0\0\0\0", 12) + le16(width) + le16(height) +
         std::string("\x18\x20") + std::string("\xff\0\0\xff\xff\0\0\xff", 8);
}
// Pictures of kinds whose loaders decode the whole picture whatever size they
// are told: an XPM and an XBM of width x height, and an animated cursor of
// `frames` frames of 32 x 32.
std::string xpm_picture(uint32_t width, uint32_t height) {
  std::string text = "/* XPM */\nstatic char *x[] = {\"" + std::to_string(width) + " " +
                     std::to_string(height) + " 1 1\", \"a c #ff0000\"";
  for (uint32_t y = 0; y < height; ++y) text += ",\n\"" + std::string(width, 'a') + "\"";
  return text + "};\n";
}
std::string xbm_picture(uint32_t width, uint32_t height) {
  std::string text = "#define x_width " + std::to_string(width) + "\n#define x_height " +
                     std::to_string(height) + "\nstatic char x_bits[] = {\n";
  for (uint32_t i = 0; i < (width + 7) / 8 * height; ++i) text += i % 12 ? ", 0xff" : "\n0xff";
  return text + "};\n";
}
std::string riff_chunk(std::string_view type, std::string_view data) {
  return std::string(type) + le32(static_cast<uint32_t>(data.size())) + std::string(data) +
         (data.size() % 2 ? std::string(1, '\0') : "");
}
std::string animated_cursor(uint32_t frames) {
  // One-bit icons: their bits, then their mask, under a palette of black and white.
  const std::string bitmap = le32(40) + le32(32) + le32(64) + le16(1) + le16(1) + le32(0) +
                             le32(0) + le32(0) + le32(0) + le32(2) + le32(0) +
                             std::string("\0\0\0\0\xff\xff\xff\0", 8) + std::string(128, '\xaa') +
                             std::string(128, '\0');
  const std::string icon = le16(0) + le16(1) + le16(1) + std::string("\x20\x20\x02\0", 4) +
                           le16(1) + le16(1) + le32(static_cast<uint32_t>(bitmap.size())) +
                           le32(22) + bitmap;
  std::string list = "fram";
  for (uint32_t i = 0; i < frames; ++i) list += riff_chunk("icon", icon);
  const std::string header =
      le32(36) + le32(frames) + le32(frames) + std::string(16, '\0') + le32(1) + le32(1);
  return riff_chunk("RIFF", "ACON" + riff_chunk("anih", header) + riff_chunk("LIST", list));
}
// A GIF whose logical screen is screen x screen and whose one frame is
// width x height of colour 0, its data compressed as far as LZW goes: each
// code repeats the longest run of the colour the table holds (about 150 KB for
// 20000 x 20000).
std::string gif_frame_over_its_screen(uint16_t screen, uint16_t width, uint16_t height) {
  std::string data;
  uint32_t bits = 0;
  int held = 0;
  const auto put = [&](uint32_t code, int size) {
    bits |= code << held;
    for (held += size; held >= 8; held -= 8, bits >>= 8) data += static_cast<char>(bits & 0xff);
  };
  // Minimum code size 2: clear 4, end 5, the first run of two pixels code 6.
  const auto run_code = [](uint64_t run) { return run == 1 ? 0u : static_cast<uint32_t>(run + 4); };
  int size = 3;
  uint32_t table = 6;
  put(4, size);
  put(0, size);
  uint64_t left = uint64_t{width} * height - 1;
  for (uint64_t run = 2; left > 0; ++run) {
    const uint64_t take = std::min<uint64_t>(std::min<uint64_t>(run, 4091), left);
    put(run_code(take), size);
    left -= take;
    if (table < 4096) {  // the decoder's table grows with each code until it is full
      ++table;
      if (table == (1u << size) && size < 12) ++size;
    }
  }
  put(5, size);
  if (held > 0) data += static_cast<char>(bits & 0xff);
  std::string blocks = "\x02";
  for (size_t at = 0; at < data.size(); at += 255) {
    const std::string block = data.substr(at, 255);
    blocks += static_cast<char>(block.size()) + block;
  }
  return "GIF89a" + le16(screen) + le16(screen) + std::string("\x80\0\0\0\0\0\xff\xff\xff", 9) +
         "," + le16(0) + le16(0) + le16(width) + le16(height) + std::string(1, '\0') + blocks +
         std::string("\0;", 2);
}
// An uncompressed TIFF of width x height whose every pixel holds `samples`
// samples of 16 bits, all in one strip.
std::string tiff_of_many_samples(uint32_t width, uint32_t height, uint16_t samples) {
  const std::string bits_per_sample = [&] {
    std::string out;
    for (uint16_t i = 0; i < samples; ++i) out += le16(16);
    return out;
  }();
  const std::string extra_samples(size_t{2} * (samples - 3u), '\0');
  const uint32_t strip_bytes = width * height * samples * 2;
  constexpr uint16_t kEntries = 12;
  const uint32_t arrays = 8 + 2 + kEntries * 12 + 4;
  const uint32_t extras = arrays + static_cast<uint32_t>(bits_per_sample.size());
  const uint32_t strip = extras + static_cast<uint32_t>(extra_samples.size());
  const auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    return le16(tag) + le16(type) + le32(count) + le32(value);
  };
  return std::string("II*\0", 4) + le32(8) + le16(kEntries) + entry(256, 4, 1, width) +
         entry(257, 4, 1, height) + entry(258, 3, samples, arrays) + entry(259, 3, 1, 1) +
         entry(262, 3, 1, 2) + entry(273, 4, 1, strip) + entry(277, 3, 1, samples) +
         entry(278, 4, 1, height) + entry(279, 4, 1, strip_bytes) + entry(284, 3, 1, 1) +
         entry(296, 3, 1, 1) + entry(338, 3, samples - 3u, extras) + le32(0) + bits_per_sample +
         extra_samples + std::string(strip_bytes, '\x40');
}
// An Apple icon family holding `png` as its 128 x 128 member.
std::string icns_of(std::string_view png) {
  const std::string member =
      "ic07" + be32(static_cast<uint32_t>(png.size() + 8)) + std::string(png);
  return "icns" + be32(static_cast<uint32_t>(member.size() + 8)) + member;
}
// A 4 x 4 opaque red BMP and ICO (bottom-up rows of blue, green, red, then an
// empty mask for the icon).
std::string red_bmp() {
  std::string rows;
  for (int i = 0; i < 16; ++i) rows += std::string("\0\0\xff", 3);
  return "BM" + le32(54 + 48) + le32(0) + le32(54) + le32(40) + le32(4) + le32(4) + le16(1) +
         le16(24) + le32(0) + le32(48) + le32(2835) + le32(2835) + le32(0) + le32(0) + rows;
}
std::string red_ico() {
  std::string pixels;
  for (int i = 0; i < 16; ++i) pixels += std::string("\0\0\xff\xff", 4);
  const std::string bitmap = le32(40) + le32(4) + le32(8) + le16(1) + le16(32) + le32(0) + le32(0) +
                             le32(0) + le32(0) + le32(0) + le32(0) + pixels + std::string(16, '\0');
  return le16(0) + le16(1) + le16(1) + std::string("\x04\x04\0\0", 4) + le16(1) + le16(32) +
         le32(static_cast<uint32_t>(bitmap.size())) + le32(22) + bitmap;
}
// A JPEG's header up to its first scan: a frame of width x height of
// `components` components at full resolution, baseline or progressive, whose
// first scan holds `in_first_scan` of them.
std::string jpeg_frame_header(bool progressive, uint32_t width, uint32_t height, char components,
                              char in_first_scan) {
  std::string frame =
      std::string("\x08") + be32(height).substr(2) + be32(width).substr(2) + components;
  for (char id = 1; id <= components; ++id) frame += std::string{id, '\x11', '\0'};
  std::string table = std::string(1, '\0') + std::string(64, '\x01');
  std::string scan = std::string(1, in_first_scan);
  for (char id = 1; id <= in_first_scan; ++id) scan += std::string{id, '\0'};
  scan += progressive ? std::string("\0\0\x01", 3) : std::string("\0\x3f\0", 3);
  const auto segment = [](std::string_view marker, const std::string& body) {
    return std::string(marker) + be32(static_cast<uint32_t>(body.size() + 2)).substr(2) + body;
  };
  std::string huffman =
      std::string(1, '\0') + std::string(1, '\x01') + std::string(15, '\0') + std::string(1, '\0');
  return "\xff\xd8" + segment("\xff\xdb", table) +
         segment(progressive ? "\xff\xc2" : "\xff\xc0", frame) + segment("\xff\xc4", huffman) +
         segment("\xff\xda", scan) + std::string(64, '\0') + "\xff\xd9";
}
std::string progressive_cmyk_jpeg_header(uint32_t width, uint32_t height) {
  return jpeg_frame_header(true, width, height, 4, 4);
}

// A 4 x 4 opaque red PNG.
std::string red_png() {
  testing::PngLayout layout;
  layout.width = 4;
  layout.height = 4;
  for (int i = 0; i < 16; ++i) layout.samples.insert(layout.samples.end(), {255, 0, 0, 255});
  return testing::png_file_bytes(layout);
}

std::string data_url(std::string_view type, std::string_view bytes) {
  return "data:" + std::string(type) + ";base64," + base64_encode(bytes);
}
std::string svg_of(std::string_view body, uint32_t width = 100, uint32_t height = 100) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")" +
         (" width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\">") +
         std::string(body) + "</svg>";
}
std::string image_of(std::string_view url) {
  return R"(<image id="i" width="100" height="100" href=")" + std::string(url) + R"("/>)";
}
std::string svg_url(std::string_view svg) { return data_url("image/svg+xml", svg); }

const std::string kOverTheLimit = "image of 12000x12000 pixels exceeds the 512 MiB memory limit";

// Every picture of its kind within the limit given its memory.
SvgDocument::PictureMemory memory_besides(uint64_t other_bytes) {
  SvgDocument::PictureMemory memory;
  memory.other_bytes = other_bytes;
  return memory;
}

// Wherever the drawing would decode an embedded picture, one whose header
// declares more than the per-picture limit fails the document from its header;
// so do pictures that exceed the limit together.
TEST(SvgDocument, EmbeddedPictureOverTheLimitFailsTheDocumentBeforeItDecodes) {
  const std::string big = png_header(12000, 12000);
  const std::string big_url = data_url("image/png", big);
  const struct {
    const char* name;
    std::string svg;
    std::string error = kOverTheLimit;
  } cases[] = {
      {"PNG", svg_of(image_of(big_url))},
      {"JPEG", svg_of(image_of(data_url("image/jpeg", jpeg_header(12000, 12000))))},
      {"BMP", svg_of(image_of(data_url("image/bmp", bmp_header(12000, 12000))))},
      {"no type, xlink", svg_of(R"(<image width="9" height="9" xlink:href="data:;base64,)" +
                                base64_encode(big) + R"("/>)")},
      {"feImage", svg_of(R"s(<filter id="f"><feImage href=")s" + big_url +
                         R"s("/></filter><rect width="9" height="9" filter="url(#f)"/>)s")},
      {"pattern",
       svg_of(R"s(<pattern id="p" width="9" height="9" patternUnits="userSpaceOnUse">)s" +
              image_of(big_url) + R"s(</pattern><rect width="99" height="99" fill="url(#p)"/>)s")},
      {"SVG inside SVG", svg_of(image_of(svg_url(svg_of(image_of(big_url)))))},
      {"used from an SVG inside",
       svg_of(R"(<use href=")" + svg_url(svg_of(image_of(big_url))) + R"(#i"/>)")},
      {"SVG inside SVG of 12000 x 12000", svg_of(image_of(svg_url(svg_of("", 12000, 12000))))},
      {"two within the limit, not together",
       svg_of(image_of(data_url("image/png", png_header(6000, 6000))) +
              image_of(data_url("image/png", png_header(6001, 6001)))),
       "image of 6001x6001 pixels exceeds the 512 MiB memory limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = SvgDocument::parse(bytes_of(c.svg));
    ASSERT_OK(doc);
    auto image = doc->render(64, 64, 0.64f, 0.64f);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().full_text(), c.error);
  }
  // Together with the rest of the memory the SVG needs.
  const std::string within = svg_of(image_of(data_url("image/png", png_header(5000, 5000))));
  auto doc = SvgDocument::parse(bytes_of(within));
  ASSERT_OK(doc);
  EXPECT_OK(doc->draw(64, 64, 0.64f, 0.64f, memory_besides(300'000'000)));
  doc = SvgDocument::parse(bytes_of(within));
  ASSERT_OK(doc);
  auto drawn = doc->draw(64, 64, 0.64f, 0.64f, memory_besides(400'000'000));
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error().full_text(),
            "image of 5000x5000 pixels exceeds the 512 MiB memory limit");
}

// Pictures within the limit are counted (8 bytes a pixel: the loader's pixels
// and the drawing's surface) and draw exactly as the drawing library draws them.
TEST(SvgDocument, EmbeddedPicturesWithinTheLimitDrawAsBefore) {
  const std::string red = data_url("image/png", red_png());
  const struct {
    const char* name;
    std::string svg;
    uint64_t bytes;
  } cases[] = {
      {"none", svg_of(R"(<rect width="50" height="100" fill="#00f"/>)"), 0},
      {"PNG", svg_of(image_of(red)), 8 * 16},
      {"the same PNG twice", svg_of(image_of(red) + R"(<use href="#i" x="50"/>)"), 8 * 16},
      {"SVG inside SVG", svg_of(image_of(svg_url(svg_of(image_of(red), 20, 10)))),
       8 * 16 + 8 * 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = SvgDocument::parse(bytes_of(c.svg));
    ASSERT_OK(doc);
    auto drawn = doc->draw(64, 64, 0.64f, 0.64f, memory_besides(0));
    ASSERT_OK(drawn);
    EXPECT_EQ(drawn->picture_bytes, c.bytes);
    ASSERT_TRUE(drawn->image.has_value());
    const std::optional<RgbaImage>& image = drawn->image;
    EXPECT_EQ(image->pixels, drawn_by_cairo(c.svg, 100, 100, 64, 64, 0.64f, 0.64f));
    if (c.bytes > 0) {
      const auto centre = image->pixels.begin() + 4 * (64 * 32 + 32);
      EXPECT_EQ((std::vector(centre, centre + 4)), (std::vector<uint8_t>{255, 0, 0, 255}));
    }
  }
}

// The SVG's embedded pictures are held from the shared budget, with its canvas,
// while the drawing decodes them.
TEST(SvgDocument, EmbeddedPicturesAreHeldFromTheSharedBudgetWhileTheyDecode) {
  testing::HermeticHome home;
  const std::filesystem::path path = home.work() / "framed.svg";
  const std::string svg = svg_of(image_of(data_url("image/png", png_header(3000, 3000))));
  static std::vector<uint64_t> held;
  held.clear();
  // The drawing's own watch of the loaders comes first; this test may run first.
  ASSERT_OK(SvgDocument::parse(bytes_of(svg_of(""))));
  const guint signal = g_signal_lookup("size-prepared", GDK_TYPE_PIXBUF_LOADER);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
        held.push_back(shared_picture_memory_budget().held_bytes());
        return TRUE;
      },
      nullptr, nullptr);
  auto image = render_svg(path, bytes_of(svg), 16);
  g_signal_remove_emission_hook(signal, hook);
  ASSERT_OK(image);
  // Held with the canvas once the drawing meets it, before it decodes.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_GE(held[0], 8u * 3000 * 3000 + 4u * 64 * 64);
  EXPECT_EQ(shared_picture_memory_budget().held_bytes(), 0u);
}

// Each thread's pictures are judged by the document that thread measures or
// draws: many threads at once, measuring, drawing and refusing, give what one
// alone gives, and every reservation goes back to the shared budget.
TEST(SvgDocument, SvgsEmbeddingPicturesRenderFromManyThreadsAlike) {
  testing::HermeticHome home;
  const std::string red = data_url("image/png", red_png());
  const std::string sources[] = {
      svg_of(image_of(red)),
      svg_of(image_of(svg_url(svg_of(image_of(red), 20, 10)))),
      svg_of(image_of(data_url("image/png", png_header(12000, 12000)))),
      svg_of(image_of(svg_url(svg_of(image_of(data_url("image/png", png_header(9000, 9000))))))),
      svg_of(R"(<rect width="50" height="100" fill="#00f"/>)"),
  };
  const auto outcome = [&](size_t i) {
    const std::filesystem::path path = home.work() / ("s" + std::to_string(i) + ".svg");
    auto image = render_svg(path, bytes_of(sources[i]), 16);
    return image ? std::string(image->pixels.begin(), image->pixels.end())
                 : image.error().full_text();
  };
  std::vector<std::string> alone;
  for (size_t i = 0; i < std::size(sources); ++i) alone.push_back(outcome(i));
  EXPECT_EQ(alone[2],
            "failed to parse SVG " + (home.work() / "s2.svg").string() + ": " + kOverTheLimit);
  EXPECT_EQ(alone[3], "failed to parse SVG " + (home.work() / "s3.svg").string() +
                          ": image of 9000x9000 pixels exceeds the 512 MiB memory limit");
  std::atomic<int> mismatches{0};
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (size_t i = 0; i < 40; ++i) {
          const size_t which = (t + i) % std::size(sources);
          if (outcome(which) != alone[which]) ++mismatches;
        }
      });
    }
  }
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(shared_picture_memory_budget().held_bytes(), 0u);
}

// A picture whose memory comes only after the program was asked to end is
// given up then, not drawn or decoded: an ending build waits for no more of it.
TEST(SvgDocument, PictureThatWaitedForMemoryWhileTheProgramEndsIsNotDrawn) {
  testing::HermeticHome home;
  const std::filesystem::path svg = home.work() / "framed.svg";
  const std::filesystem::path png = home.work() / "red.png";
  testing::write_file(svg, svg_of(image_of(data_url("image/png", red_png()))));
  testing::write_file(png, red_png());
  MemoryBudget& budget = shared_picture_memory_budget();
  for (const std::filesystem::path& path : {svg, png}) {
    SCOPED_TRACE(path.filename().string());
    std::optional<MemoryBudget::Reservation> everything(budget.reserve(budget.total_bytes()));
    std::optional<Result<RgbaImage>> loaded;
    std::thread worker([&] { loaded = load_source_rgba(path, 16); });
    request_shutdown();
    everything.reset();
    worker.join();
    clear_shutdown_request();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_FALSE(*loaded);
    EXPECT_EQ(loaded->error().full_text(), "stopped because tallowick is ending");
    EXPECT_EQ(budget.held_bytes(), 0u);
  }
}

// A picture that the shared budget, or the memory the pictures of drawings
// share, cannot give at once is not decoded beside the memory others hold: the
// drawing gives up and, once the canvas and the picture are held together, a
// new parse is drawn in full.
TEST(SvgDocument, APictureTheSharedBudgetCannotHoldAtOnceIsDrawnOnceItCan) {
  testing::HermeticHome home;
  ASSERT_OK(SvgDocument::parse(bytes_of(svg_of(""))));  // the drawing's own watch comes first
  static std::atomic<int> announced{0};
  announced = 0;
  const guint sized = g_signal_lookup("size-prepared", GDK_TYPE_PIXBUF_LOADER);
  const gulong hook = g_signal_add_emission_hook(
      sized, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
        announced.fetch_add(1);
        announced.notify_all();
        return TRUE;
      },
      nullptr, nullptr);
  const std::string svg = svg_of(R"(<rect width="50" height="100" fill="#00f"/>)" +
                                 image_of(data_url("image/png", png_header(3000, 3000))));
  for (MemoryBudget* budget :
       {&shared_picture_memory_budget(), &embedded_picture_memory_budget()}) {
    SCOPED_TRACE(budget == &shared_picture_memory_budget() ? "shared" : "embedded pictures'");
    announced = 0;
    std::optional<MemoryBudget::Reservation> others(
        budget->reserve(budget->total_bytes() - (2 << 20)));
    std::optional<Result<RgbaImage>> drawn;
    std::thread worker([&] { drawn = render_svg(home.work() / "waits.svg", bytes_of(svg), 16); });
    announced.wait(0);
    others.reset();
    worker.join();
    ASSERT_TRUE(drawn.has_value());
    ASSERT_OK(*drawn);
    EXPECT_EQ(announced.load(), 2);
    EXPECT_EQ((*drawn)->pixels, drawn_by_cairo(svg, 100, 100, 64, 64, 0.64f, 0.64f));
    EXPECT_EQ(shared_picture_memory_budget().held_bytes(), 0u);
    EXPECT_EQ(embedded_picture_memory_budget().held_bytes(), 0u);
  }
  g_signal_remove_emission_hook(sized, hook);
}

// Once the program is asked to end, a drawing decodes no picture it meets
// from then on: it ends with the stop, as a raster picture does after its own
// decode, without waiting on pictures still to come.
TEST(SvgDocument, PicturesMetAfterTheProgramIsAskedToEndAreNotDecoded) {
  testing::HermeticHome home;
  ASSERT_OK(SvgDocument::parse(bytes_of(svg_of(""))));  // the drawing's own watch comes first
  static int announced = 0;
  static int decoded = 0;
  announced = 0;
  decoded = 0;
  const guint sized = g_signal_lookup("size-prepared", GDK_TYPE_PIXBUF_LOADER);
  const guint prepared = g_signal_lookup("area-prepared", GDK_TYPE_PIXBUF_LOADER);
  const gulong sized_hook = g_signal_add_emission_hook(
      sized, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
        if (++announced == 1) request_shutdown();
        return TRUE;
      },
      nullptr, nullptr);
  const gulong prepared_hook = g_signal_add_emission_hook(
      prepared, 0,
      [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
        ++decoded;
        return TRUE;
      },
      nullptr, nullptr);
  const std::string svg = svg_of(image_of(data_url("image/png", red_png())) +
                                 image_of(data_url("image/bmp", red_bmp())) +
                                 image_of(data_url("image/png", png_header(3000, 3000))));
  auto image = render_svg(home.work() / "three.svg", bytes_of(svg), 16);
  clear_shutdown_request();
  g_signal_remove_emission_hook(sized, sized_hook);
  g_signal_remove_emission_hook(prepared, prepared_hook);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().full_text(), "stopped because tallowick is ending");
  EXPECT_EQ(announced, 3);
  EXPECT_EQ(decoded, 1);
  EXPECT_EQ(shared_picture_memory_budget().held_bytes(), 0u);
}

// The program refuses such an SVG wherever it draws one: creating a glyph from
// it, building a project that holds it, importing it.
TEST(SvgDocument, ProgramRefusesAnSvgEmbeddingAPictureOverTheLimit) {
  testing::HermeticHome home;
  const std::filesystem::path big = home.work() / "big.svg";
  const std::filesystem::path small = home.work() / "small.svg";
  testing::write_file(big, svg_of(image_of(data_url("image/png", png_header(12000, 12000)))));
  testing::write_file(small, svg_of(image_of(data_url("image/png", red_png()))));
  EXPECT_FALSE(picture_decodes(big));
  EXPECT_TRUE(picture_decodes(small));

  ASSERT_EQ(testing::run_tallowick({"new-project", "demo"}).status, 0);
  const std::filesystem::path copied = home.work() / "demo" / "images" / "big.svg";
  const std::string refusal = "failed to parse SVG " + copied.string() + ": " + kOverTheLimit;
  const testing::Ran created = testing::run_tallowick(
      {"use-project", "demo", "create", "glyph", "--input", big.string(), "--build"});
  EXPECT_EQ(created.status, 1);
  EXPECT_EQ(created.out, "");
  EXPECT_EQ(created.err,
            "creation workflow failed during `build` after completing [resolve, import, "
            "configure]: " +
                refusal +
                ". Imported files and manifest changes were retained; fix the error and rerun "
                "the project build or install command.: " +
                kOverTheLimit + "\n");
  const testing::Ran built = testing::run_tallowick({"use-project", "demo", "build"});
  EXPECT_EQ(built.status, 1);
  EXPECT_EQ(built.err, refusal + "\n");
}

// A picture of any kind stopped at its header leaves the refusal as the only
// text the build prints, whether or not its loader gives a reason of its own.
TEST(SvgDocument, BuildPrintsOnlyTheRefusalOfAnEmbeddedPictureOfAnyKind) {
  testing::HermeticHome home;
  ASSERT_EQ(testing::run_tallowick({"new-project", "demo"}).status, 0);
  const std::filesystem::path svg = home.work() / "demo" / "images" / "big.svg";
  const struct {
    const char* name;
    std::string type;
    std::string picture;
  } cases[] = {
      {"PNG", "image/png", png_header(12000, 12000)},
      {"JPEG", "image/jpeg", jpeg_header(12000, 12000)},
      {"BMP", "image/bmp", bmp_header(12000, 12000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(svg, svg_of(image_of(data_url(c.type, c.picture))));
    const testing::Ran built = testing::run_tallowick({"use-project", "demo", "build"});
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.out, "");
    EXPECT_EQ(built.err, "failed to parse SVG " + svg.string() + ": " + kOverTheLimit + "\n");
  }
}

// A 4 x 4 opaque red GIF (palette black, white, red, green).
std::string red_gif() { return testing::gif_bytes(4, 4, {testing::gif_fill_frame(4, 4, 2)}); }

// Each kind of picture drawn inside an SVG, as a web browser draws them there,
// a small one and a large one: within the limit it draws as the drawing
// library draws it; over the limit, counted at what its decoder holds at its
// peak as its own bytes tell, the drawing is refused with the limit's text,
// naming the largest size it would decode, before the picture is decoded.
TEST(SvgDocument, EachKindDrawnWithinTheLimitAndRefusedOverIt) {
  const auto encoded_jpeg = [] {
    RgbaImage red{4, 4, {}};
    for (int i = 0; i < 16; ++i) red.pixels.insert(red.pixels.end(), {255, 0, 0, 255});
    const auto bytes = encode_image(red, ImageFormat::Jpeg);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  };
  const struct {
    const char* name;
    std::string type;
    std::string within;
    std::string over;
    std::string refusal;
  } cases[] = {
      {"PNG", "image/png", red_png(), png_header(8200, 8200),
       "image of 8200x8200 pixels exceeds the 512 MiB memory limit"},
      // 3 bytes a pixel while it decodes, then the drawing's 4.
      {"baseline JPEG", "image/jpeg", encoded_jpeg(), jpeg_header(9000, 9000),
       "image of 9000x9000 pixels exceeds the 512 MiB memory limit"},
      // Its coefficients: 2 bytes a pixel for each of its 4 components.
      {"progressive CMYK JPEG", "image/jpeg", encoded_jpeg(),
       progressive_cmyk_jpeg_header(8000, 8000),
       "image of 8000x8000 pixels exceeds the 512 MiB memory limit"},
      {"JPEG without a type", "", encoded_jpeg(), jpeg_header(9000, 9000),
       "image of 9000x9000 pixels exceeds the 512 MiB memory limit"},
      {"GIF", "image/gif", red_gif(), gif_header(12000, 12000), kOverTheLimit},
      // Its frame's indices, a byte a pixel, beside its small screen.
      {"GIF whose frame is larger than its screen", "image/gif", red_gif(),
       gif_frame_over_its_screen(16, 24000, 24000),
       "image of 24000x24000 pixels exceeds the 512 MiB memory limit"},
      {"GIF without a type", "", red_gif(), gif_frame_over_its_screen(16, 24000, 24000),
       "image of 24000x24000 pixels exceeds the 512 MiB memory limit"},
      {"BMP", "image/bmp", red_bmp(), bmp_header(8200, 8200),
       "image of 8200x8200 pixels exceeds the 512 MiB memory limit"},
      {"ICO", "image/x-icon", red_ico(), "", ""},
      {"SVG", "image/svg+xml", svg_of(R"(<rect width="100" height="100" fill="#f00"/>)"),
       svg_of("", 8200, 8200), "image of 8200x8200 pixels exceeds the 512 MiB memory limit"},
  };
  const auto url = [](const std::string& type, std::string_view bytes) {
    return type.empty() ? "data:;base64," + base64_encode(bytes) : data_url(type, bytes);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string within = svg_of(image_of(url(c.type, c.within)));
    auto doc = SvgDocument::parse(bytes_of(within));
    ASSERT_OK(doc);
    auto image = doc->render(64, 64, 0.64f, 0.64f);
    ASSERT_OK(image);
    EXPECT_EQ(image->pixels, drawn_by_cairo(within, 100, 100, 64, 64, 0.64f, 0.64f));
    const auto centre = image->pixels.begin() + 4 * (64 * 32 + 32);
    EXPECT_GE(centre[0], 250);  // a JPEG's red is near red
    EXPECT_EQ((std::vector(centre + 1, centre + 4)), (std::vector<uint8_t>{0, 0, 255}));
    if (c.over.empty()) continue;  // an icon's entries are at most 256 x 256
    doc = SvgDocument::parse(bytes_of(svg_of(image_of(url(c.type, c.over)))));
    ASSERT_OK(doc);
    image = doc->render(64, 64, 0.64f, 0.64f);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().full_text(), c.refusal);
  }
}

// `picture` as the picture library decodes it, written as a PNG.
std::string png_as_decoded(std::string_view picture) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  std::string png;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(picture.data()),
                              picture.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gchar* buffer = nullptr;
    gsize size = 0;
    if (gdk_pixbuf_save_to_buffer(gdk_pixbuf_loader_get_pixbuf(loader), &buffer, &size, "png",
                                  nullptr, nullptr)) {
      png.assign(buffer, size);
    }
    g_free(buffer);
  }
  g_object_unref(loader);
  return png;
}

// A build of icons embedding a picture of each kind beside other ink gives
// the glyphs of the same icons embedding the same pixels as PNGs, and says
// nothing more than that it is complete; so does a build of an icon
// embedding a baseline JPEG of 7000 x 7000.
TEST(SvgDocument, BuildDrawsEachEmbeddedKindAsTheSamePixelsInAPng) {
  testing::HermeticHome home;
  ASSERT_EQ(testing::run_tallowick({"new-project", "demo"}).status, 0);
  const std::filesystem::path images = home.work() / "demo" / "images";
  testing::GifFrameSpec ringed = testing::gif_fill_frame(32, 32, 1);
  for (int y = 8; y < 24; ++y) {
    for (int x = 4; x < 28; ++x) ringed.indices[static_cast<size_t>(32 * y + x)] = y < 16 ? 0 : 2;
  }
  RgbaImage mark{24, 24, std::vector<uint8_t>(24 * 24 * 4, 255)};
  for (size_t i = 0; i < 24 * 12; ++i) std::fill_n(mark.pixels.begin() + 4 * i, 3, 0);
  const auto jpeg = encode_image(mark, ImageFormat::Jpeg);
  ASSERT_OK(jpeg);
  const struct {
    const char* name;
    std::string type;
    std::string picture;
  } cases[] = {
      {"gif", "image/gif", testing::gif_bytes(32, 32, {ringed})},
      {"jpeg", "image/jpeg", std::string(jpeg->begin(), jpeg->end())},
      {"bmp", "image/bmp", red_bmp()},
      {"ico", "image/x-icon", red_ico()},
  };
  const auto icon = [](const std::string& url) {
    return svg_of(R"(<rect width="30" height="60"/>)"
                  R"(<image x="40" y="20" width="60" height="60" href=")" +
                  url + R"("/>)");
  };
  const auto build = [&] {
    const testing::Ran built = testing::run_tallowick({"use-project", "demo", "build"});
    EXPECT_EQ(built.status, 0);
    EXPECT_TRUE(built.out.starts_with("tallowick: build complete\n")) << built.out;
    EXPECT_EQ(built.err, "");
    return testing::read_file(home.work() / "demo" / "build" / "demo.bdf");
  };
  for (const auto& c : cases) {
    testing::write_file(images / (std::string(c.name) + ".svg"), icon(data_url(c.type, c.picture)));
  }
  const std::string embedded = build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = png_as_decoded(c.picture);
    ASSERT_FALSE(png.empty());
    testing::write_file(images / (std::string(c.name) + ".svg"), icon(data_url("image/png", png)));
  }
  EXPECT_EQ(embedded, build());

  for (const auto& c : cases) std::filesystem::remove(images / (std::string(c.name) + ".svg"));
  RgbaImage photo{7000, 7000, std::vector<uint8_t>(size_t{4} * 7000 * 7000, 255)};
  std::fill_n(photo.pixels.begin(), photo.pixels.size() / 2, 0);
  const auto large = encode_image(photo, ImageFormat::Jpeg);
  ASSERT_OK(large);
  photo = RgbaImage();
  testing::write_file(images / "photo.svg",
                      icon(data_url("image/jpeg", std::string(large->begin(), large->end()))));
  build();
}

// A JPEG of 7000 x 7000 is counted as its frame and first scan tell: one
// that keeps every coefficient (progressive, or its first scan short of its
// components) of 4 components exceeds the limit; of 3 components, or decoded
// a band at a time, it is within it, and waits for its memory like any other.
TEST(SvgDocument, JpegCountedByItsFrameMarkerAndComponents) {
  const struct {
    const char* name;
    std::string picture;
    bool within;
  } cases[] = {
      {"baseline RGB", jpeg_frame_header(false, 7000, 7000, 3, 3), true},
      {"baseline CMYK", jpeg_frame_header(false, 7000, 7000, 4, 4), true},
      {"progressive RGB", jpeg_frame_header(true, 7000, 7000, 3, 3), true},
      {"progressive CMYK", jpeg_frame_header(true, 7000, 7000, 4, 4), false},
      {"RGB in a scan for each component", jpeg_frame_header(false, 7000, 7000, 3, 1), true},
      {"CMYK in a scan for each component", jpeg_frame_header(false, 7000, 7000, 4, 1), false},
      // The decoder passes over bytes between its markers.
      {"baseline RGB past stray bytes",
       [] {
         std::string jpeg = jpeg_frame_header(false, 7000, 7000, 3, 3);
         jpeg.insert(jpeg.find("\xff\xc0"), std::string("\0\x01\x02", 3));
         return jpeg;
       }(),
       true},
  };
  SvgDocument::PictureMemory memory;
  memory.grant = [](uint64_t) { return SvgDocument::Grant::NotNow; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = SvgDocument::parse(bytes_of(svg_of(image_of(data_url("image/jpeg", c.picture)))));
    ASSERT_OK(doc);
    auto drawn = doc->draw(64, 64, 0.64f, 0.64f, memory);
    if (c.within) {
      ASSERT_OK(drawn);
      EXPECT_FALSE(drawn->image.has_value());
      EXPECT_GT(drawn->picture_bytes, uint64_t{7} * 7000 * 7000);
    } else {
      ASSERT_FALSE(drawn);
      EXPECT_EQ(drawn.error().full_text(),
                "image of 7000x7000 pixels exceeds the 512 MiB memory limit");
    }
  }
}

// Large pictures within the budget are drawn as the drawing library draws
// them: a baseline JPEG of 7000 x 7000 (7 bytes a pixel at its peak), a GIF
// whose one frame of 3000 x 3000 lies over a screen of 16 x 16, and one of
// several frames of its screen's size, its first drawn; a GIF whose URL is
// written with character references.
TEST(SvgDocument, LargePicturesWithinTheBudgetAreDrawn) {
  testing::HermeticHome home;
  RgbaImage photo{7000, 7000, std::vector<uint8_t>(size_t{4} * 7000 * 7000, 255)};
  for (size_t y = 2000; y < 5000; ++y) {  // black ink of 2000 x 3000, opaque
    const auto row = photo.pixels.begin() + static_cast<ptrdiff_t>(4 * (7000 * y + 1000));
    for (size_t x = 0; x < 2000; ++x) std::fill_n(row + static_cast<ptrdiff_t>(4 * x), 3, 0);
  }
  const auto jpeg = encode_image(photo, ImageFormat::Jpeg);
  ASSERT_OK(jpeg);
  photo = RgbaImage();
  std::vector<testing::GifFrameSpec> frames(4, testing::gif_fill_frame(600, 600, 2));
  frames[0] = testing::gif_fill_frame(600, 600, 0);
  const struct {
    const char* name;
    std::string picture;
  } cases[] = {
      {"baseline JPEG", data_url("image/jpeg", std::string(jpeg->begin(), jpeg->end()))},
      {"GIF frame over its screen",
       data_url("image/gif", gif_frame_over_its_screen(16, 3000, 3000))},
      {"GIF with escaped letters",
       [] {
         std::string url = data_url("image/gif", gif_frame_over_its_screen(16, 3000, 3000));
         for (size_t at = url.find_first_of("/+=", 22); at != std::string::npos;
              at = url.find_first_of("/+=", at)) {
           url.replace(at, 1, url[at] == '/' ? "%2F" : url[at] == '+' ? "%2B" : "%3D");
         }
         return url;
       }()},
      {"GIF inside an SVG written out with escapes",
       [] {
         std::string inner =
             svg_of(image_of(data_url("image/gif", gif_frame_over_its_screen(16, 3000, 3000))));
         for (size_t at = inner.find_first_of("\"<>"); at != std::string::npos;
              at = inner.find_first_of("\"<>", at)) {
           inner.replace(at, 1, inner[at] == '"' ? "%22" : inner[at] == '<' ? "%3C" : "%3E");
         }
         return "data:image/svg+xml," + inner;
       }()},
      {"GIF in lines ended by references",
       [] {
         std::string url = data_url("image/gif", gif_frame_over_its_screen(16, 3000, 3000));
         for (size_t at = 80; at < url.size(); at += 81) url.replace(at, 0, "&#10;");
         return url;
       }()},
      {"GIF of several frames", data_url("image/gif", testing::gif_bytes(600, 600, frames))},
      {"GIF whose URL is written with references",
       [] {
         const std::string url = data_url("image/gif", gif_frame_over_its_screen(16, 3000, 3000));
         return "&#100;ata:image/gif;base64,&#" + std::to_string(static_cast<int>(url[22])) + ";" +
                url.substr(23);
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svg =
        svg_of(R"(<rect width="100" height="20" fill="#00f"/>)" + image_of(c.picture));
    auto image = render_svg(home.work() / "large.svg", bytes_of(svg), 16);
    ASSERT_OK(image);
    EXPECT_EQ(image->pixels, drawn_by_cairo(svg, 100, 100, 64, 64, 0.64f, 0.64f));
    const auto inked = image->pixels.begin() + 4 * (64 * 40 + 20);
    EXPECT_LE(std::max({inked[0], inked[1], inked[2]}), 8);  // a JPEG's black is near black
    EXPECT_EQ(inked[3], 255);
    EXPECT_EQ(shared_picture_memory_budget().held_bytes(), 0u);
  }
}

// A data: URL the drawing library reads only after it joins the text around
// a comment inside <style>: the pattern of the SVG it names holds a 64 x 64
// picture, drawn as the library draws it.
TEST(SvgDocument, PictureNamedByTextJoinedAcrossACommentIsDrawn) {
  testing::PngLayout layout;
  layout.width = 64;
  layout.height = 64;
  for (int i = 0; i < 64 * 64; ++i) layout.samples.insert(layout.samples.end(), {255, 0, 0, 255});
  const std::string patterned =
      svg_of(R"(<pattern id="p" width="100" height="100" patternUnits="userSpaceOnUse">)" +
             image_of(data_url("image/png", testing::png_file_bytes(layout))) + "</pattern>");
  const std::string url = svg_url(patterned);
  const std::string svg = svg_of(R"(<style>rect { fill: url(da<!-- joined -->)" + url.substr(2) +
                                 R"(#p) }</style><rect width="100" height="100"/>)");
  ASSERT_EQ(svg.find("data:"), std::string::npos);
  testing::HermeticHome home;
  auto image = render_svg(home.work() / "joined.svg", bytes_of(svg), 16);
  ASSERT_OK(image);
  EXPECT_EQ(image->pixels, drawn_by_cairo(svg, 100, 100, 64, 64, 0.64f, 0.64f));
  const auto centre = image->pixels.begin() + 4 * (64 * 32 + 32);
  EXPECT_EQ((std::vector(centre, centre + 4)), (std::vector<uint8_t>{255, 0, 0, 255}));
}

// Pictures of kinds whose loaders decode what no header tells (a TIFF's
// samples in one strip, an icon family's members, an animated cursor's
// frames, a bitmap's text whatever size it is told), of kinds no loader here
// reads, and a GIF whose bytes were not read before the drawing (named by
// text the drawing library joins across a comment), are never
// handed to a loader: the drawing fails, naming the picture and why.
TEST(SvgDocument, PicturesOfKindsThatCannotBeSizedFailTheDrawingNamingThem) {
  const std::string unsized = "pictures of its kind cannot be sized before they decode";
  const std::string unread = "no picture loader here reads its kind";
  const std::string webp =
      riff_chunk("RIFF", "WEBPVP8L" + le32(5) + std::string("\x2f\0\0\0\0", 5));
  const std::string patterned =
      svg_of(R"(<pattern id="p" width="100" height="100" patternUnits="userSpaceOnUse">)" +
             image_of(data_url("image/gif", red_gif())) + "</pattern>");
  const std::string joined =
      svg_of(R"(<style>rect { fill: url(da<!-- joined -->)" + svg_url(patterned).substr(2) +
             R"(#p) }</style><rect width="100" height="100"/>)");
  const struct {
    const char* name;
    std::string svg;
    std::string error;
  } cases[] = {
      {"TIFF", svg_of(image_of(data_url("image/tiff", tiff_of_many_samples(16, 16, 250)))),
       "embedded TIFF picture not drawn: " + unsized},
      {"TIFF without a type",
       svg_of(image_of("data:;base64," + base64_encode(tiff_of_many_samples(16, 16, 250)))),
       "embedded TIFF picture not drawn: " + unsized},
      {"TIFF inside an SVG inside",
       svg_of(image_of(
           svg_url(svg_of(image_of(data_url("image/tiff", tiff_of_many_samples(16, 16, 250))))))),
       "embedded TIFF picture not drawn: " + unsized},
      {"WebP", svg_of(image_of(data_url("image/webp", webp))),
       "embedded image/webp picture not drawn: " + unread},
      {"WebP without a type", svg_of(image_of("data:;base64," + base64_encode(webp))),
       "embedded WebP picture not drawn: " + unread},
      {"ICNS", svg_of(image_of(data_url("image/x-icns", icns_of(red_png())))),
       "embedded MacOS X icon picture not drawn: " + unsized},
      {"PNM", svg_of(image_of(data_url("image/x-portable-anymap", pnm_header(300, 300)))),
       "embedded PNM/PBM/PGM/PPM picture not drawn: " + unsized},
      {"TGA", svg_of(image_of(data_url("image/x-tga", tga_header(300, 300)))),
       "embedded Targa picture not drawn: " + unsized},
      {"XPM", svg_of(image_of(data_url("image/x-xpixmap", xpm_picture(300, 300)))),
       "embedded XPM picture not drawn: " + unsized},
      {"XBM", svg_of(image_of(data_url("image/x-xbitmap", xbm_picture(300, 300)))),
       "embedded XBM picture not drawn: " + unsized},
      {"animated cursor",
       svg_of(image_of(data_url("application/x-navi-animation", animated_cursor(64)))),
       "embedded Windows animated cursor picture not drawn: " + unsized},
      {"GIF named by text joined across a comment", joined,
       "embedded GIF picture of 4x4 pixels not drawn: its frames could not be read"},
  };
  static int loaded = 0;
  const auto count = [](GSignalInvocationHint*, guint, const GValue*, gpointer) -> gboolean {
    ++loaded;
    return TRUE;
  };
  g_type_class_unref(g_type_class_ref(GDK_TYPE_PIXBUF_LOADER));
  const guint prepared = g_signal_lookup("area-prepared", GDK_TYPE_PIXBUF_LOADER);
  const gulong prepared_hook = g_signal_add_emission_hook(prepared, 0, count, nullptr, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    loaded = 0;
    auto doc = SvgDocument::parse(bytes_of(c.svg));
    ASSERT_OK(doc);
    auto drawn = doc->draw(64, 64, 0.64f, 0.64f, memory_besides(0));
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error().full_text(), c.error);
    EXPECT_EQ(loaded, 0);
  }
  g_signal_remove_emission_hook(prepared, prepared_hook);
}

// The most resident memory a build of the current project held, in MiB: the
// built program run in a child of its own, waited for alone.
long build_peak_mib(std::string& err, int& exit_code) {
  const std::filesystem::path errors = std::filesystem::current_path() / "build.err";
  const pid_t child = ::fork();
  if (child == 0) {
    const int out = ::open("/dev/null", O_WRONLY);
    const int to = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || to < 0 || ::dup2(out, 1) < 0 || ::dup2(to, 2) < 0) ::_exit(127);
    ::execl(TALLOWICK_BINARY, TALLOWICK_BINARY, "use-project", "demo", "build", nullptr);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return -1;
  err = testing::read_file(errors);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return usage.ru_maxrss / 1024;
}

// Small SVGs embedding pictures whose decoders would set aside hundreds of
// megabytes beyond their announced size (a GIF's frame of 24000 x 24000 over
// a screen of 16 x 16) are refused from their bytes, within the memory of a
// build of plain shapes: however the frame is reached (past a stray byte the
// loader skips) and however its URL is written (with references to
// characters or to entities, beside a small GIF of the same screen in a
// comment).
TEST(SvgDocument, BuildOfSvgsEmbeddingPicturesThatDecodePastTheirSizeStaysSmall) {
  testing::HermeticHome home;
  ASSERT_EQ(testing::run_tallowick({"new-project", "demo"}).status, 0);
  const std::filesystem::path images = home.work() / "demo" / "images";
  testing::write_file(images / "shape.svg", svg_of(R"(<rect width="50" height="100"/>)"));
  std::string err;
  int exit_code = -1;
  const long plain = build_peak_mib(err, exit_code);
  ASSERT_EQ(exit_code, 0) << err;
  const std::string gif = gif_frame_over_its_screen(16, 24000, 24000);
  std::string strayed = gif;
  strayed.insert(gif.find(','), 1, '\0');  // before the frame's descriptor
  const std::string decoy =
      "<!-- " + data_url("image/gif", gif_frame_over_its_screen(16, 16, 16)) + " -->";
  const struct {
    const char* name;
    std::string body;
    std::string prolog;
  } cases[] = {
      {"frame over its screen", image_of(data_url("image/gif", gif)), ""},
      {"frame past a stray byte", image_of(data_url("image/gif", strayed)), ""},
      {"URL written with references beside a small GIF",
       decoy + image_of("&#100;ata:image/gif;base64,&#" +
                        std::to_string(static_cast<int>(data_url("image/gif", gif)[22])) + ";" +
                        data_url("image/gif", gif).substr(23)),
       ""},
      {"URL written with entities beside a small GIF",
       decoy + image_of("&d;ta:image/&g;;base64," + data_url("image/gif", gif).substr(22)),
       R"(<!DOCTYPE svg [<!ENTITY d "da"><!ENTITY g 'g&i;f'><!ENTITY i "i">]>)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"a.svg", "b.svg"}) {
      testing::write_file(images / name,
                          c.prolog + svg_of(R"(<rect width="50" height="100"/>)" + c.body));
    }
    // The XML library keeps the text of a declared entity to the end: a
    // sanitized build would report it.
    const char* leaks = std::getenv("LSAN_OPTIONS");
    const std::string kept = leaks ? leaks : "";
    if (!c.prolog.empty()) ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    const long embedding = build_peak_mib(err, exit_code);
    if (leaks) {
      ::setenv("LSAN_OPTIONS", kept.c_str(), 1);
    } else {
      ::unsetenv("LSAN_OPTIONS");
    }
    EXPECT_EQ(exit_code, 1);
    const auto refusal = [&](const char* name) {
      return "failed to parse SVG " + (images / name).string() +
             ": image of 24000x24000 pixels exceeds the 512 MiB memory limit\n";
    };
    EXPECT_TRUE(err == refusal("a.svg") || err == refusal("b.svg")) << err;
    EXPECT_LT(embedding, plain + 100) << "a plain build peaks at " << plain << " MiB";
  }
}

}  // namespace
}  // namespace tallowick
