#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tallowick {
namespace {

// Each call first alone on a thread of its own (whose kept weights are empty),
// then all of them on this thread, forwards and backwards: the same results.
template <class Call, class Run, class Describe>
void expect_as_on_a_fresh_thread(const std::vector<Call>& calls, Run run, Describe describe) {
  std::vector<std::vector<uint8_t>> fresh;
  for (const Call& c : calls) {
    std::vector<uint8_t> alone;
    std::thread([&] { alone = run(c); }).join();
    fresh.push_back(std::move(alone));
  }
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < calls.size(); ++k) {
      const size_t i = round == 0 ? k : calls.size() - 1 - k;
      SCOPED_TRACE(describe(calls[i]));
      ASSERT_EQ(run(calls[i]), fresh[i]);
    }
  }
}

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
  expect_as_on_a_fresh_thread(
      calls, [&](const Call& c) { return resample(src, 37, 29, 2, c.width, c.height, c.filter); },
      [](const Call& c) { return ::testing::Message() << c.width << " x " << c.height; });
}

// The passes work on several columns and rows at once, with tails for what is
// left: every channel of every pixel comes out as resampling that channel on
// its own gives, whatever the sizes.
TEST(Resample, ChannelsAreResampledApart) {
  const struct {
    uint32_t sw, sh, dw, dh;
  } sizes[] = {{1, 1, 3, 5},   {5, 3, 1, 1},    {17, 9, 33, 7},  {33, 31, 13, 6},
               {2, 40, 19, 3}, {64, 9, 21, 64}, {9, 64, 64, 21}, {250, 3, 7, 2}};
  for (auto filter : {ResampleFilter::Lanczos3, ResampleFilter::Triangle}) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(::testing::Message() << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh);
      const size_t n = size_t{s.sw} * s.sh;
      std::vector<uint8_t> rgba(n * 4);
      std::vector<std::vector<uint8_t>> planes(4, std::vector<uint8_t>(n));
      for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 4; ++c) {
          const auto v = static_cast<uint8_t>((i * (37 + 20 * c) + c * 101 + i / 5) % 256);
          rgba[i * 4 + c] = planes[c][i] = v;
        }
      }
      const auto together = resample(rgba, s.sw, s.sh, 4, s.dw, s.dh, filter);
      ASSERT_EQ(together.size(), size_t{s.dw} * s.dh * 4);
      for (size_t c = 0; c < 4; ++c) {
        const auto alone = resample(planes[c], s.sw, s.sh, 1, s.dw, s.dh, filter);
        std::vector<uint8_t> channel(alone.size());
        for (size_t i = 0; i < alone.size(); ++i) channel[i] = together[i * 4 + c];
        EXPECT_EQ(channel, alone) << "channel " << c;
      }
    }
  }
}

// Across and down are separate passes written apart: a column resampled down
// gives, turned, what the same values in a row give resampled across (the
// other pass then has one tap of weight 1).
TEST(Resample, AColumnGivesWhatARowGivesTurned) {
  const struct {
    uint32_t from, to, channels;
  } sizes[] = {{150, 64, 1}, {64, 150, 1}, {90, 40, 4}, {30, 64, 3}, {7, 5, 1}, {2, 9, 2}};
  for (auto filter : {ResampleFilter::Lanczos3, ResampleFilter::Triangle}) {
    for (const auto& s : sizes) {
      SCOPED_TRACE(::testing::Message() << s.from << " to " << s.to << " x" << s.channels);
      std::vector<uint8_t> line(size_t{s.from} * s.channels);
      for (size_t i = 0; i < line.size(); ++i) {
        line[i] = static_cast<uint8_t>((i * 53 + (i / 7) * 91) % 256);
      }
      // A row and a column of single pixels hold their samples in the same order.
      const auto across = resample(line, s.from, 1, s.channels, s.to, 1, filter);
      const auto down = resample(line, 1, s.from, s.channels, 1, s.to, filter);
      EXPECT_EQ(down, across);
    }
  }
}

// Many sizes, more weights than are kept per thread, and one set of weights
// larger than all that is kept: each call gives what it gives on a fresh thread.
TEST(Resample, ResultsDoNotDependOnEarlierCallsOfManySizes) {
  std::vector<std::vector<uint8_t>> sources;
  for (const size_t width : {50, 2000, 100000}) {
    std::vector<uint8_t> row(width);
    for (size_t i = 0; i < width; ++i) row[i] = static_cast<uint8_t>((i * 7 + i / 30) % 256);
    sources.push_back(std::move(row));
  }
  struct Call {
    size_t source;
    uint32_t width;
  };
  std::vector<Call> calls;
  for (uint32_t i = 0; i < 70; ++i) calls.push_back({0, 60 + i});        // few weights each
  for (uint32_t i = 0; i < 50; ++i) calls.push_back({1, 100 + 17 * i});  // about 12,000 each
  calls.push_back({2, 1000});                                            // about 600,000
  expect_as_on_a_fresh_thread(
      calls,
      [&](const Call& c) {
        const auto& src = sources[c.source];
        return resample(src, static_cast<uint32_t>(src.size()), 1, 1, c.width, 1,
                        ResampleFilter::Lanczos3);
      },
      [&](const Call& c) {
        return ::testing::Message() << sources[c.source].size() << " to " << c.width;
      });
}

}  // namespace
}  // namespace tallowick
