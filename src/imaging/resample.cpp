#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <numbers>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The taps of one axis, kept per thread for the sizes asked for: the sources
// of a build share the glyph size and come in a few hundred sizes at most, and
// computing the weights (two sines per tap) costs more than applying them to a
// small picture. The same weights come back as computing them again would
// give. At most kKeptWeights weights are kept, the oldest set dropped first; a
// set larger than that is computed for its call alone.
std::shared_ptr<const Taps> make_taps(uint32_t in, uint32_t out, ResampleFilter filter) {
  constexpr size_t kKeptWeights = size_t{1} << 19;  // 2 MiB of floats
  struct Key {
    uint32_t in;
    uint32_t out;
    ResampleFilter filter;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>()(uint64_t{k.in} << 32 | k.out) ^ static_cast<size_t>(k.filter);
    }
  };
  struct Kept {
    std::unordered_map<Key, std::shared_ptr<const Taps>, KeyHash> sets;
    std::deque<Key> order;  // oldest first
    size_t weights = 0;
  };
  thread_local Kept kept;
  const Key key{in, out, filter};
  if (const auto found = kept.sets.find(key); found != kept.sets.end()) return found->second;
  auto taps = std::make_shared<const Taps>(compute_taps(in, out, filter));
  const size_t weights = taps->weights.size();
  if (weights > kKeptWeights) return taps;
  while (kept.weights + weights > kKeptWeights) {
    const auto oldest = kept.sets.find(kept.order.front());
    kept.weights -= oldest->second->weights.size();
    kept.sets.erase(oldest);
    kept.order.pop_front();
  }
  kept.sets.emplace(key, taps);
  kept.order.push_back(key);
  kept.weights += weights;
  return taps;
}

using F4 = float __attribute__((vector_size(16)));

F4 load_4(const uint8_t* bytes) {
  const F4 f = {static_cast<float>(bytes[0]), static_cast<float>(bytes[1]),
                static_cast<float>(bytes[2]), static_cast<float>(bytes[3])};
  return f;
}

// Sixteen bytes as four vectors of four floats.
void load_16(const uint8_t* bytes, F4& f0, F4& f1, F4& f2, F4& f3) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, z);
  const __m128i hi = _mm_unpackhi_epi8(v, z);
  f0 = reinterpret_cast<F4>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)));
  f1 = reinterpret_cast<F4>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)));
  f2 = reinterpret_cast<F4>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)));
  f3 = reinterpret_cast<F4>(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z)));
#else
  f0 = load_4(bytes);
  f1 = load_4(bytes + 4);
  f2 = load_4(bytes + 8);
  f3 = load_4(bytes + 12);
#endif
}

// One row of the vertical pass: out[i] = the sum of weights[k] * (row k)[i]
// over the taps k, added in tap order from 0. Sixteen columns at a time, kept
// in registers across the taps, then four, then one. `load16(k, i, f0, f1, f2,
// f3)` gives columns i to i + 15 of tap k's row, `load4(k, i)` columns i to
// i + 3 and `at(k, i)` column i, as floats.
template <class Load16, class Load4, class At>
void weighted_row(float* out, const float* weights, uint32_t taps, size_t n, Load16 load16,
                  Load4 load4, At at) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    F4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (uint32_t k = 0; k < taps; ++k) {
      const F4 w = {weights[k], weights[k], weights[k], weights[k]};
      F4 f0, f1, f2, f3;
      load16(k, i, f0, f1, f2, f3);
      a0 += w * f0;
      a1 += w * f1;
      a2 += w * f2;
      a3 += w * f3;
    }
    std::memcpy(out + i, &a0, sizeof a0);
    std::memcpy(out + i + 4, &a1, sizeof a1);
    std::memcpy(out + i + 8, &a2, sizeof a2);
    std::memcpy(out + i + 12, &a3, sizeof a3);
  }
  for (; i + 4 <= n; i += 4) {
    F4 a = {};
    for (uint32_t k = 0; k < taps; ++k) {
      const F4 w = {weights[k], weights[k], weights[k], weights[k]};
      a += w * load4(k, i);
    }
    std::memcpy(out + i, &a, sizeof a);
  }
  for (; i < n; ++i) {
    float a = 0.0f;
    for (uint32_t k = 0; k < taps; ++k) a += weights[k] * at(k, i);
    out[i] = a;
  }
}

// weighted_row over source rows of bytes, rows[k] `stride` bytes after
// rows[k - 1].
void vertical_row(float* out, const uint8_t* rows, size_t stride, const float* weights,
                  uint32_t taps, size_t n) {
  auto row = [&](uint32_t k) { return rows + k * stride; };
  weighted_row(
      out, weights, taps, n,
      [&](uint32_t k, size_t i, F4& f0, F4& f1, F4& f2, F4& f3) {
        load_16(row(k) + i, f0, f1, f2, f3);
      },
      [&](uint32_t k, size_t i) { return load_4(row(k) + i); },
      [&](uint32_t k, size_t i) { return static_cast<float>(row(k)[i]); });
}

// weighted_row over rows already widened to floats, rows[k] the row of tap k.
void vertical_row_floats(float* out, const float* const* rows, const float* weights, uint32_t taps,
                         size_t n) {
  auto load4 = [&](uint32_t k, size_t i) {
    F4 f;
    std::memcpy(&f, rows[k] + i, sizeof f);
    return f;
  };
  weighted_row(
      out, weights, taps, n,
      [&](uint32_t k, size_t i, F4& f0, F4& f1, F4& f2, F4& f3) {
        f0 = load4(k, i);
        f1 = load4(k, i + 4);
        f2 = load4(k, i + 8);
        f3 = load4(k, i + 12);
      },
      load4, [&](uint32_t k, size_t i) { return rows[k][i]; });
}

// std::round (halves away from zero) then clamped to 0...255, without the
// library call: for v in 0...255, v minus its integer part is exact.
uint8_t to_byte(float v) {
  const float c = std::clamp(v, 0.0f, 255.0f);
  const auto whole = static_cast<int32_t>(c);
  return static_cast<uint8_t>(whole + (c - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

using I4 = int32_t __attribute__((vector_size(16)));

// to_byte of four values at once.
I4 to_bytes(F4 v) {
  const F4 zero = {};
  const F4 top = {255.0f, 255.0f, 255.0f, 255.0f};
  const F4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  F4 c = v < zero ? zero : v;
  c = top < c ? top : c;
  const I4 whole = __builtin_convertvector(c, I4);
  // A comparison gives -1 in every lane where it holds.
  return whole - (c - __builtin_convertvector(whole, F4) >= half);
}

}  // namespace

std::vector<uint8_t> resample(std::span<const uint8_t> src, uint32_t src_width, uint32_t src_height,
                              uint32_t channels, uint32_t dst_width, uint32_t dst_height,
                              ResampleFilter filter) {
  if (src_width == dst_width && src_height == dst_height) {
    return {src.begin(), src.end()};
  }
  const size_t c = channels;
  // Vertical pass into floats (src_width x dst_height), then horizontal into
  // bytes. Every sum adds its taps in order from 0, however the loops are laid
  // out, so the bytes do not depend on how many values are summed at once.
  const std::shared_ptr<const Taps> vertical = make_taps(src_height, dst_height, filter);
  const Taps& vt = *vertical;
  const size_t src_row = static_cast<size_t>(src_width) * c;
  const auto mid = std::make_unique_for_overwrite<float[]>(src_row * dst_height);
  // Each source row is read by several output rows: when the rows one output
  // row reads take no more room than the picture's rows already do (in bytes)
  // and the pass's own floats, they are widened to floats once, into a ring
  // of as many rows as the most taps.
  const uint32_t ring_rows = vt.stride;
  if (ring_rows <= src_height && ring_rows <= dst_height) {
    const auto ring = std::make_unique_for_overwrite<float[]>(size_t{ring_rows} * src_row);
    std::vector<const float*> rows(ring_rows);
    uint32_t widened = 0;  // rows below this one are in the ring or no longer read
    for (uint32_t y = 0; y < dst_height; ++y) {
      const uint32_t first = vt.first[y];
      const uint32_t taps = vt.count[y];
      widened = std::max(widened, first);
      for (; widened < first + taps; ++widened) {
        const uint8_t* from = &src[static_cast<size_t>(widened) * src_row];
        float* to = &ring[static_cast<size_t>(widened % ring_rows) * src_row];
        for (size_t i = 0; i < src_row; ++i) to[i] = static_cast<float>(from[i]);
      }
      for (uint32_t k = 0; k < taps; ++k) {
        rows[k] = &ring[static_cast<size_t>((first + k) % ring_rows) * src_row];
      }
      vertical_row_floats(&mid[static_cast<size_t>(y) * src_row], rows.data(),
                          &vt.weights[static_cast<size_t>(y) * vt.stride], taps, src_row);
    }
  } else {
    for (uint32_t y = 0; y < dst_height; ++y) {
      vertical_row(&mid[static_cast<size_t>(y) * src_row],
                   &src[static_cast<size_t>(vt.first[y]) * src_row], src_row,
                   &vt.weights[static_cast<size_t>(y) * vt.stride], vt.count[y], src_row);
    }
  }
  const std::shared_ptr<const Taps> horizontal = make_taps(src_width, dst_width, filter);
  const Taps& ht = *horizontal;
  const size_t dst_row = static_cast<size_t>(dst_width) * c;
  std::vector<uint8_t> dst(dst_row * dst_height);
  // Four rows at a time, one per lane: the lanes share their taps. The rows
  // are interleaved first, so that a tap's four values are one load.
  const auto rows4 = std::make_unique_for_overwrite<float[]>(4 * src_row);
  uint32_t y = 0;
  for (; y + 4 <= dst_height; y += 4) {
    const float* in = &mid[static_cast<size_t>(y) * src_row];
    for (size_t i = 0; i < src_row; ++i) {
      for (size_t lane = 0; lane < 4; ++lane) rows4[4 * i + lane] = in[lane * src_row + i];
    }
    uint8_t* out = &dst[static_cast<size_t>(y) * dst_row];
    auto put = [&](uint32_t x, size_t ch, F4 acc) {
      const I4 bytes = to_bytes(acc);
      for (size_t lane = 0; lane < 4; ++lane) {
        out[lane * dst_row + x * c + ch] = static_cast<uint8_t>(bytes[lane]);
      }
    };
    auto tap = [&](uint32_t x, size_t ch) {
      return &rows4[4 * (static_cast<size_t>(ht.first[x]) * c + ch)];
    };
    for (uint32_t x = 0; x < dst_width; ++x) {
      const float* w = &ht.weights[static_cast<size_t>(x) * ht.stride];
      const uint32_t n = ht.count[x];
      // Two outputs side by side with as many taps: two sums in flight at once.
      if (x + 1 < dst_width && ht.count[x + 1] == n) {
        const float* w2 = w + ht.stride;
        for (size_t ch = 0; ch < c; ++ch) {
          F4 acc = {};
          F4 acc2 = {};
          const float* p = tap(x, ch);
          const float* p2 = tap(x + 1, ch);
          for (uint32_t k = 0; k < n; ++k, p += 4 * c, p2 += 4 * c) {
            F4 v, v2;
            std::memcpy(&v, p, sizeof v);
            std::memcpy(&v2, p2, sizeof v2);
            acc += F4{w[k], w[k], w[k], w[k]} * v;
            acc2 += F4{w2[k], w2[k], w2[k], w2[k]} * v2;
          }
          put(x, ch, acc);
          put(x + 1, ch, acc2);
        }
        ++x;
        continue;
      }
      for (size_t ch = 0; ch < c; ++ch) {
        F4 acc = {};
        const float* p = tap(x, ch);
        for (uint32_t k = 0; k < n; ++k, p += 4 * c) {
          F4 v;
          std::memcpy(&v, p, sizeof v);
          acc += F4{w[k], w[k], w[k], w[k]} * v;
        }
        put(x, ch, acc);
      }
    }
  }
  for (; y < dst_height; ++y) {
    const float* in = &mid[static_cast<size_t>(y) * src_row];
    uint8_t* out = &dst[static_cast<size_t>(y) * dst_row];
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
