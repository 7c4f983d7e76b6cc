// Test pictures made at run time: RGBA builders, a tiny GIF writer with full
// control over frames (sub-rectangles, transparency, disposal, broken data),
// and videos and AVIF files made by the real ffmpeg.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/rgba_image.h"

namespace tallowick::testing {

RgbaImage solid_rgba(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba);
// Sets one pixel of `image`.
void set_pixel(RgbaImage& image, uint32_t x, uint32_t y, std::array<uint8_t, 4> rgba);
// Encodes `image` as PNG (or the given format name: "png", "jpeg", "gif",
// "webp", "bmp") into `path`.
void write_image(const std::filesystem::path& path, const RgbaImage& image,
                 const std::string& format = "png");

// One frame of a GIF: a rectangle of palette indices (0..3) at (left, top).
struct GifFrameSpec {
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> indices;
  int transparent_index = -1;  // -1: none
  uint8_t disposal = 1;        // 1: keep, 2: restore to background
  bool broken = false;         // writes undecodable image data
};

// A GIF of a width x height canvas with the palette black, white, red, green.
std::string gif_bytes(uint16_t width, uint16_t height, const std::vector<GifFrameSpec>& frames);
// A full-canvas frame filled with one index.
GifFrameSpec gif_fill_frame(uint16_t width, uint16_t height, uint8_t index);

// A small video of `frames` frames (ffv1 in Matroska unless the extension says
// otherwise) made by ffmpeg; returns false when ffmpeg failed.
bool make_video(const std::filesystem::path& path, int frames, int size = 16);
// A one-frame AVIF made by ffmpeg.
bool make_avif(const std::filesystem::path& path, const std::string& colour = "blue");

}  // namespace tallowick::testing
