#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tallowick {
namespace {

TEST(Resample, SameSizeIsACopy) {
  const std::vector<uint8_t> src{1, 2, 3, 4, 5, 6};
  for (auto filter : {ResampleFilter::Lanczos3, ResampleFilter::Triangle}) {
    EXPECT_EQ(resample(src, 3, 2, 1, 3, 2, filter), src);
  }
}

TEST(Resample, FlatPicturesStayFlat) {
  const std::vector<uint8_t> src(7 * 5 * 2, 200);
  const struct { uint32_t w, h; } sizes[] = {{1, 1}, {3, 2}, {14, 10}, {64, 64}, {7, 1}};
  for (auto filter : {ResampleFilter::Lanczos3, ResampleFilter::Triangle}) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(::testing::Message() << s.w << "x" << s.h);
      const auto out = resample(src, 7, 5, 2, s.w, s.h, filter);
      ASSERT_EQ(out.size(), size_t{s.w} * s.h * 2);
      for (uint8_t v : out) EXPECT_EQ(v, 200);
    }
  }
}

TEST(Resample, LanczosRingingIsClampedAndEdgesStaySharp) {
  // A hard black/white edge upsampled 4x: Lanczos overshoots, the bytes clamp.
  std::vector<uint8_t> src(16, 0);
  std::fill(src.begin() + 8, src.end(), 255);
  const auto out = resample(src, 16, 1, 1, 64, 1, ResampleFilter::Lanczos3);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out.front(), 0);
  EXPECT_EQ(out.back(), 255);
  // The overshoot on both sides of the edge is clamped, not wrapped.
  EXPECT_EQ(out[29], 0);
  EXPECT_EQ(out[34], 255);
  EXPECT_LT(out[31], out[32]);
}

TEST(Resample, TriangleAveragesNeighbours) {
  const std::vector<uint8_t> src{0, 100};
  EXPECT_EQ(resample(src, 2, 1, 1, 1, 1, ResampleFilter::Triangle), std::vector<uint8_t>{50});
}

// Weights are kept between calls for recent sizes: a call gives the same bytes
// whatever sizes and filters came before it, on this thread or a fresh one.
TEST(Resample, ResultsDoNotDependOnEarlierCalls) {
  std::vector<uint8_t> src(37 * 29 * 2);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i * 89 + i / 7) % 256);
  struct Call {
    uint32_t width, height;
    ResampleFilter filter;
  };
  std::vector<Call> calls;
  for (uint32_t i = 0; i < 12; ++i) {
    calls.push_back(
        {5 + i * 7, 3 + i * 5, i % 3 == 0 ? ResampleFilter::Triangle : ResampleFilter::Lanczos3});
  }
  auto run = [&](const Call& c) { return resample(src, 37, 29, 2, c.width, c.height, c.filter); };
  std::vector<std::vector<uint8_t>> fresh;
  for (const Call& c : calls) {
    std::vector<uint8_t> alone;
    std::thread([&] { alone = run(c); }).join();
    fresh.push_back(std::move(alone));
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < calls.size(); ++k) {
      const size_t i = round == 0 ? k : calls.size() - 1 - k;
      SCOPED_TRACE(i);
      EXPECT_EQ(run(calls[i]), fresh[i]);
    }
  }
}

}  // namespace
}  // namespace tallowick
