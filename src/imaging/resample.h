// Separable resamplers of our own for 8-bit pictures of 1 to 4 interleaved
// channels: Lanczos3 for fitting (up and down) and triangle (bilinear) for debug
// previews. Results are rounded and clamped to 0...255. Pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tallowick {

enum class ResampleFilter { Lanczos3, Triangle };

// Resizes a src_width x src_height picture of `channels` interleaved 8-bit
// channels to dst_width x dst_height. All sizes must be above 0 and
// src.size() == src_width * src_height * channels. An unchanged size gives a copy.
std::vector<uint8_t> resample(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                              uint32_t channels, uint32_t dst_width, uint32_t dst_height,
                              ResampleFilter filter);

}  // namespace tallowick
