#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

namespace tallowick {
namespace {

float sinc(float x) {
  if (x == 0.0f) return 1.0f;
  const float a = x * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float kernel(ResampleFilter filter, float x) {
  const float ax = std::fabs(x);
  switch (filter) {
    case ResampleFilter::Lanczos3:
      return ax < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
    case ResampleFilter::Triangle:
      return ax < 1.0f ? 1.0f - ax : 0.0f;
  }
  return 0.0f;
}

float support(ResampleFilter filter) { return filter == ResampleFilter::Lanczos3 ? 3.0f : 1.0f; }

// For each output position along one axis: the first input index and the
// normalised weights of the inputs it reads.
struct Taps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<float> weights;  // `stride` weights per output position
  uint32_t stride = 0;
};

Taps compute_taps(uint32_t in, uint32_t out, ResampleFilter filter) {
  const float ratio = static_cast<float>(in) / static_cast<float>(out);
  // When shrinking, the kernel widens so every input pixel contributes.
  const float scale = std::max(1.0f, ratio);
  const float radius = support(filter) * scale;
  Taps taps;
  taps.stride = static_cast<uint32_t>(std::ceil(radius)) * 2 + 2;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.weights.assign(static_cast<size_t>(out) * taps.stride, 0.0f);
  for (uint32_t o = 0; o < out; ++o) {
    const float center = (static_cast<float>(o) + 0.5f) * ratio;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - radius)));
    const int64_t hi = std::min<int64_t>(in, static_cast<int64_t>(std::ceil(center + radius)));
    float* w = &taps.weights[static_cast<size_t>(o) * taps.stride];
    float sum = 0.0f;
    uint32_t n = 0;
    for (int64_t i = lo; i < hi && n < taps.stride; ++i, ++n) {
      w[n] = kernel(filter, (static_cast<float>(i) + 0.5f - center) / scale);
      sum += w[n];
    }
    if (sum != 0.0f) {
      for (uint32_t k = 0; k < n; ++k) w[k] /= sum;
    }
    taps.first[o] = static_cast<uint32_t>(lo);
    taps.count[o] = n;
  }
  return taps;
}

// The taps of one axis, kept per thread for the last few sizes asked for: the
// sources of a build mostly share their size and the glyph size, and computing
// the weights (two sines per tap) costs more than applying them to a small
// picture. The same weights come back as computing them again would give.
std::shared_ptr<const Taps> make_taps(uint32_t in, uint32_t out, ResampleFilter filter) {
  struct Entry {
    uint32_t in;
    uint32_t out;
    ResampleFilter filter;
    std::shared_ptr<const Taps> taps;
  };
  constexpr size_t kKept = 8;
  thread_local std::vector<Entry> kept;
  thread_local size_t next = 0;
  for (const Entry& e : kept) {
    if (e.in == in && e.out == out && e.filter == filter) return e.taps;
  }
  auto taps = std::make_shared<const Taps>(compute_taps(in, out, filter));
  if (kept.size() < kKept) {
    kept.push_back({in, out, filter, taps});
  } else {
    kept[next] = {in, out, filter, taps};
    next = (next + 1) % kKept;
  }
  return taps;
}

// out[i] += weight * in[i] over one row: the vertical pass's inner loop, written
// four lanes at a time so it vectorises at any optimisation level.
void accumulate_row(float* out, const uint8_t* in, float weight, size_t n) {
  using F4 = float __attribute__((vector_size(16)));
  using U4 = uint32_t __attribute__((vector_size(16)));
  size_t i = 0;
  const F4 w4 = {weight, weight, weight, weight};
  for (; i + 4 <= n; i += 4) {
    const U4 bytes = {in[i], in[i + 1], in[i + 2], in[i + 3]};
    F4 acc;
    std::memcpy(&acc, out + i, sizeof acc);
    acc += w4 * __builtin_convertvector(bytes, F4);
    std::memcpy(out + i, &acc, sizeof acc);
  }
  for (; i < n; ++i) out[i] += weight * static_cast<float>(in[i]);
}

uint8_t to_byte(float v) {
  const float r = std::round(v);
  return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
}

}  // namespace

std::vector<uint8_t> resample(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                              uint32_t channels, uint32_t dst_width, uint32_t dst_height,
                              ResampleFilter filter) {
  if (src_width == dst_width && src_height == dst_height) {
    return {src.begin(), src.end()};
  }
  const size_t c = channels;
  // Vertical pass into floats (src_width x dst_height), then horizontal into bytes.
  const std::shared_ptr<const Taps> vertical = make_taps(src_height, dst_height, filter);
  const Taps& vt = *vertical;
  std::vector<float> mid(static_cast<size_t>(src_width) * dst_height * c, 0.0f);
  const size_t src_row = static_cast<size_t>(src_width) * c;
  for (uint32_t y = 0; y < dst_height; ++y) {
    float* out = &mid[static_cast<size_t>(y) * src_row];
    const float* w = &vt.weights[static_cast<size_t>(y) * vt.stride];
    for (uint32_t k = 0; k < vt.count[y]; ++k) {
      accumulate_row(out, &src[static_cast<size_t>(vt.first[y] + k) * src_row], w[k], src_row);
    }
  }
  const std::shared_ptr<const Taps> horizontal = make_taps(src_width, dst_width, filter);
  const Taps& ht = *horizontal;
  std::vector<uint8_t> dst(static_cast<size_t>(dst_width) * dst_height * c);
  for (uint32_t y = 0; y < dst_height; ++y) {
    const float* in = &mid[static_cast<size_t>(y) * src_row];
    uint8_t* out = &dst[static_cast<size_t>(y) * dst_width * c];
    for (uint32_t x = 0; x < dst_width; ++x) {
      const float* w = &ht.weights[static_cast<size_t>(x) * ht.stride];
      for (size_t ch = 0; ch < c; ++ch) {
        float acc = 0.0f;
        const float* p = in + static_cast<size_t>(ht.first[x]) * c + ch;
        for (uint32_t k = 0; k < ht.count[x]; ++k) acc += w[k] * p[k * c];
        out[x * c + ch] = to_byte(acc);
      }
    }
  }
  return dst;
}

}  // namespace tallowick
