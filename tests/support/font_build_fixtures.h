// Source pictures and projects made in code for the font build's tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "project/project.h"

namespace tallowick::testing {

// Writes a PNG of width x height: transparent, with the pixels where `ink`
// returns true opaque black.
template <class Ink>
void write_ink_png(const std::filesystem::path& path, uint32_t width, uint32_t height, Ink&& ink);
void write_rgba_png(const std::filesystem::path& path, uint32_t width, uint32_t height,
                    const std::vector<uint8_t>& rgba);

// A PNG of `rows` text lines ('#' ink, anything else transparent), each text
// pixel scaled up `scale` times.
void write_picture_png(const std::filesystem::path& path, const std::vector<std::string>& rows,
                       uint32_t scale = 1);

// A small SVG: a black rectangle on a transparent 100 x 100 canvas.
void write_box_svg(const std::filesystem::path& path, int x, int y, int width, int height);

// A project rooted at `root` with images in root/images and output in
// root/build, glyph size `glyph_size`, threshold 128, start U+F0000.
ProjectConfig test_project(const std::filesystem::path& root, uint32_t glyph_size);

template <class Ink>
void write_ink_png(const std::filesystem::path& path, uint32_t width, uint32_t height, Ink&& ink) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      if (ink(x, y)) rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] = 255;
    }
  }
  write_rgba_png(path, width, height, rgba);
}

}  // namespace tallowick::testing
