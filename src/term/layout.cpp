/*
 * Turns constraints into band sizes and then into rectangles. split picks the axis and leaves the
 * arithmetic to split_sizes, which totals the requests and then either cuts them down or hands out
 * the surplus. With at least one constraint the sizes add up to the total exactly, so the running
 * position in split leaves no gap.
 */
#include "term/layout.h"

#include <algorithm>
#include <cstdint>

namespace tallowick::term {
namespace {

int requested(const Constraint& c, int total) {
  int v = std::max(0, c.value);
  if (c.kind != Constraint::Kind::Percentage) return v;
  // Half a cell rounds up: 50 percent of 5 is (250 + 50) / 100 = 3.
  return static_cast<int>((static_cast<std::int64_t>(v) * total + 50) / 100);
}

}  // namespace

std::vector<int> split_sizes(int total, const std::vector<Constraint>& constraints,
                             Overflow overflow) {
  total = std::max(0, total);
  std::vector<int> sizes;
  sizes.reserve(constraints.size());
  std::int64_t sum = 0;
  for (const Constraint& c : constraints) {
    sizes.push_back(requested(c, total));
    sum += sizes.back();
  }
  if (sizes.empty()) return sizes;

  if (sum > total) {
    if (overflow == Overflow::ShrinkEqually) {
      // Scaled band edges, rounded down: every band keeps the same share of
      // its request and the bands stay in order.
      std::int64_t prefix = 0;
      int edge = 0;
      // Rounding edges instead of sizes makes the last edge land on the total: requests 6, 6, 6 in
      // 10 cells give edges 3, 6, 10 and sizes 3, 3, 4.
      for (int& s : sizes) {
        prefix += s;
        int next = static_cast<int>(prefix * total / sum);
        s = next - edge;
        edge = next;
      }
      return sizes;
    }
    int left = total;
    for (int& s : sizes) {
      s = std::min(s, left);
      left -= s;
    }
    return sizes;
  }

  int surplus = static_cast<int>(total - sum);
  std::vector<std::size_t> mins;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].kind == Constraint::Kind::Min) mins.push_back(i);
  }
  if (mins.empty()) {
    sizes.back() += surplus;
    return sizes;
  }
  int share = surplus / static_cast<int>(mins.size());
  int odd = surplus % static_cast<int>(mins.size());
  for (std::size_t k = 0; k < mins.size(); ++k) {
    // A surplus of 7 over three Min bands is a share of 2 with 1 odd cell, so they grow by 2, 2
    // and 3.
    bool gets_odd = k >= mins.size() - static_cast<std::size_t>(odd);
    sizes[mins[k]] += share + (gets_odd ? 1 : 0);
  }
  return sizes;
}

std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints,
                        Overflow overflow) {
  bool vertical = direction == Direction::Vertical;
  std::vector<int> sizes = split_sizes(vertical ? area.height : area.width, constraints, overflow);
  std::vector<Rect> out;
  out.reserve(sizes.size());
  int pos = vertical ? area.y : area.x;
  for (int s : sizes) {
    out.push_back(vertical ? Rect{area.x, pos, area.width, s} : Rect{pos, area.y, s, area.height});
    pos += s;
  }
  return out;
}

}  // namespace tallowick::term
