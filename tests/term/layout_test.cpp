/*
 * Pins down how a length in terminal cells is divided among Length, Min and Percentage
 * constraints, and how the resulting sizes become rectangles. split_sizes does the arithmetic on
 * plain integers, with an optional mode that shrinks everything when space is short;
 * split_vertical and split_horizontal lay such sizes end to end inside an area. The expected
 * values are exact, because a rounding change of one cell would shift every band after it.
 */
#include "term/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowick::term {
namespace {

TEST(Layout, SplitSizes) {
  struct Case {
    std::string name;
    int total;
    std::vector<Constraint> constraints;
    std::vector<int> sizes;
  };
  // In "two mins" the constraints claim 1 + 2 + 1 = 4 of 11 cells; the surplus of 7 splits into 3
  // and 4, giving 4, 2, 5. With no Min present, as in "no min", the last constraint grows past its
  // stated length.
  const std::vector<Case> cases = {
      // The frame's bands at the smallest height, with and without the debug panel.
      {"frame", 40, {Length(3), Min(0), Length(1)}, {3, 36, 1}},
      {"frame with debug", 40, {Length(3), Min(0), Length(1), Length(8)}, {3, 28, 1, 8}},
      {"frame at 92", 92, {Length(3), Min(0), Length(1)}, {3, 88, 1}},
      // A centred strip wider than its band: the centring columns get nothing.
      {"strip 95 in 82", 82, {Min(0), Length(95), Min(0)}, {0, 82, 0}},
      {"strip 109 in 82", 82, {Min(0), Length(109), Min(0)}, {0, 82, 0}},
      {"strip 35 in 82", 82, {Min(0), Length(35), Min(0)}, {23, 35, 24}},
      {"strip centred even", 10, {Min(0), Length(4), Min(0)}, {3, 4, 3}},
      // Percentages round half up; the last constraint takes the rest.
      {"54/46 of 96", 96, {Percentage(54), Percentage(46)}, {52, 44}},
      {"54/46 of 95", 95, {Percentage(54), Percentage(46)}, {51, 44}},
      {"35/65 of 146", 146, {Percentage(35), Percentage(65)}, {51, 95}},
      {"half up", 3, {Percentage(50), Percentage(50)}, {2, 1}},
      {"percent short", 10, {Percentage(20), Percentage(20)}, {2, 8}},
      // Overflow: served in order.
      {"in order", 5, {Length(3), Length(3), Length(3)}, {3, 2, 0}},
      {"min overflows", 4, {Min(3), Min(3)}, {3, 1}},
      // Surplus: to the Min constraints in equal shares, odd cells to the later ones.
      {"two mins", 11, {Min(1), Length(2), Min(1)}, {4, 2, 5}},
      {"three mins", 11, {Min(0), Min(0), Min(0)}, {3, 4, 4}},
      {"min with floor", 10, {Min(6), Min(0)}, {8, 2}},
      {"no min", 10, {Length(2), Length(3)}, {2, 8}},
      {"empty total", 0, {Length(3), Min(0)}, {0, 0}},
      {"negative total", -4, {Length(3)}, {0}},
      {"buttons",
       70,
       {Length(18), Length(2), Length(18), Length(2), Length(18), Min(0)},
       {18, 2, 18, 2, 18, 12}},
      {"none", 10, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_sizes(c.total, c.constraints), c.sizes);
  }
}

TEST(Layout, ShrinkEquallyKeepsOrderAndProportion) {
  struct Case {
    std::string name;
    int total;
    std::vector<Constraint> constraints;
    std::vector<int> sizes;
  };
  // The numbers follow from scaling the running totals and rounding down, then taking differences.
  // For the buttons, 58 cells go into 44: the edges 18, 20, 38, 40, 58 become 13, 15, 28, 30, 44,
  // hence 13, 2, 13, 2, 14. Equal lengths may thus differ by a cell, but the sum stays exact.
  const std::vector<Case> cases = {
      {"knobs of a 95 strip in 82",
       82,
       {Length(11), Length(11), Length(28), Length(28), Length(2), Length(15)},
       {9, 9, 25, 24, 2, 13}},
      {"equal buttons",
       44,
       {Length(18), Length(2), Length(18), Length(2), Length(18), Min(0)},
       {13, 2, 13, 2, 14, 0}},
      {"fits: normal rules", 60, {Length(18), Length(2), Length(18), Min(0)}, {18, 2, 18, 22}},
      {"nothing", 0, {Length(5), Length(5)}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> sizes = split_sizes(c.total, c.constraints, Overflow::ShrinkEqually);
    EXPECT_EQ(sizes, c.sizes);
    int sum = 0;
    for (int s : sizes) sum += s;
    // Whatever the rounding, no cell may be lost or added; a negative total counts as zero.
    EXPECT_EQ(sum, std::max(c.total, 0));
  }
}

TEST(Layout, SplitTilesTheArea) {
  Rect area{26, 4, 148, 92};
  auto bands = split_vertical(area, {Length(3), Min(0), Length(1)});
  // Each band starts where the one before ends: 4 + 3 = 7, 7 + 88 = 95, and 95 + 1 = 96 is the
  // bottom of the area.
  EXPECT_EQ(bands, (std::vector<Rect>{{26, 4, 148, 3}, {26, 7, 148, 88}, {26, 95, 148, 1}}));
  auto columns = split_horizontal(Rect{0, 0, 82, 3}, {Min(0), Length(95), Min(0)});
  // Columns squeezed to nothing are still returned, with a position and full height, so indexes
  // keep matching the constraints.
  EXPECT_EQ(columns, (std::vector<Rect>{{0, 0, 0, 3}, {0, 0, 82, 3}, {82, 0, 0, 3}}));
}

}  // namespace
}  // namespace tallowick::term
