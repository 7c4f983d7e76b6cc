// Decoded pictures as the rest of the program sees them.
#pragma once

#include <cstdint>
#include <vector>

namespace tallowick {

// 8-bit RGBA, straight (not premultiplied) alpha, row-major with the top row first.
// Invariant kept by every producer: pixels.size() == 4 * width * height.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;

  bool operator==(const RgbaImage&) const = default;
};

// The one memory budget for a picture held in memory: decoded rasters, SVG
// canvases and the canvases of fitting. 512 MiB.
inline constexpr uint64_t kImageMemoryBudget = uint64_t{512} * 1024 * 1024;

// True when a picture of width x height with `bytes_per_pixel` bytes fits the budget.
inline bool fits_image_budget(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
  if (width == 0 || height == 0) return true;
  if (width > kImageMemoryBudget || height > kImageMemoryBudget) return false;
  return width * height <= kImageMemoryBudget / bytes_per_pixel;
}

}  // namespace tallowick
