#include "imaging/svg.h"

#include <gtest/gtest.h>

#include <string>

#include "support/result_matchers.h"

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

TEST(SvgDocument, CanvasOverTheBudgetIsRefused) {
  auto doc = SvgDocument::parse(bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg"/>)"));
  ASSERT_TRUE(doc);
  for (auto [w, h] : {std::pair{40000u, 10u}, std::pair{20000u, 20000u}}) {
    auto image = doc->render(w, h, 1.0f, 1.0f);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().full_text(), "failed to allocate SVG render target");
  }
}

}  // namespace
}  // namespace tallowick
