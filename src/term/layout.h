// Splitting a rectangle into bands by constraints.
//
// The rules, fixed because whole screens depend on them:
// - `Length(n)` asks for n cells, `Min(n)` for at least n, `Percentage(p)`
//   for p × total / 100 rounded half up.
// - When the requests exceed the total, the constraints are served in order,
//   each taking what is left (so later bands shrink first, down to 0).
// - When they fall short, the surplus goes to the `Min` constraints in equal
//   shares, the odd cells to the later ones; without a `Min` it all goes to
//   the last constraint.
// - No margin, no spacing: the bands tile the rectangle.
// With `Overflow::ShrinkEqually` an overflowing split instead takes the same
// proportion from every band, keeping their order (rows of equal buttons
// shrink alike instead of losing the last ones).
#pragma once

#include <initializer_list>
#include <vector>

#include "term/buffer.h"

namespace tallowick::term {

struct Constraint {
  enum class Kind { Length, Min, Percentage };
  Kind kind = Kind::Length;
  int value = 0;

  friend bool operator==(const Constraint&, const Constraint&) = default;
};

constexpr Constraint Length(int n) { return Constraint{Constraint::Kind::Length, n}; }
constexpr Constraint Min(int n) { return Constraint{Constraint::Kind::Min, n}; }
constexpr Constraint Percentage(int p) { return Constraint{Constraint::Kind::Percentage, p}; }

enum class Direction { Vertical, Horizontal };
enum class Overflow { InOrder, ShrinkEqually };

// The sizes of the bands that `constraints` give in `total` cells.
std::vector<int> split_sizes(int total, const std::vector<Constraint>& constraints,
                             Overflow overflow = Overflow::InOrder);

// `area` split into bands, top to bottom (Vertical) or left to right
// (Horizontal), one per constraint.
std::vector<Rect> split(Rect area, Direction direction, const std::vector<Constraint>& constraints,
                        Overflow overflow = Overflow::InOrder);

inline std::vector<Rect> split_vertical(Rect area, const std::vector<Constraint>& constraints) {
  return split(area, Direction::Vertical, constraints);
}
inline std::vector<Rect> split_horizontal(Rect area, const std::vector<Constraint>& constraints,
                                          Overflow overflow = Overflow::InOrder) {
  return split(area, Direction::Horizontal, constraints, overflow);
}

}  // namespace tallowick::term
