// Colours, modifiers and styles of the terminal's cells.
//
// A `Style` patches what lies below it: a colour it leaves unset keeps the
// colour already in the cell, and its modifiers are added to (or removed from)
// the cell's own.
#pragma once

#include <cstdint>
#include <optional>

namespace tallowick::term {

// A foreground or background colour: the terminal's default (`Reset`), one of
// the sixteen named colours, or a 24-bit colour.
class Color {
 public:
  enum class Kind : std::uint8_t {
    Reset,
    Black,
    Red,
    Green,
    Yellow,
    Blue,
    Magenta,
    Cyan,
    Gray,
    DarkGray,
    LightRed,
    LightGreen,
    LightYellow,
    LightBlue,
    LightMagenta,
    LightCyan,
    White,
    Rgb,
  };

  constexpr Color() = default;

  static const Color Reset;
  static const Color Black;
  static const Color Red;
  static const Color Green;
  static const Color Yellow;
  static const Color Blue;
  static const Color Magenta;
  static const Color Cyan;
  static const Color Gray;
  static const Color DarkGray;
  static const Color LightRed;
  static const Color LightGreen;
  static const Color LightYellow;
  static const Color LightBlue;
  static const Color LightMagenta;
  static const Color LightCyan;
  static const Color White;

  static constexpr Color Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return Color(Kind::Rgb, r, g, b);
  }

  constexpr Kind kind() const { return kind_; }
  // The channels of an `Rgb` colour; 0 for the others.
  constexpr std::uint8_t r() const { return r_; }
  constexpr std::uint8_t g() const { return g_; }
  constexpr std::uint8_t b() const { return b_; }

  friend constexpr bool operator==(const Color&, const Color&) = default;

 private:
  constexpr explicit Color(Kind kind, std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0)
      : kind_(kind), r_(r), g_(g), b_(b) {}

  Kind kind_ = Kind::Reset;
  std::uint8_t r_ = 0;
  std::uint8_t g_ = 0;
  std::uint8_t b_ = 0;
};

inline constexpr Color Color::Reset{Kind::Reset};
inline constexpr Color Color::Black{Kind::Black};
inline constexpr Color Color::Red{Kind::Red};
inline constexpr Color Color::Green{Kind::Green};
inline constexpr Color Color::Yellow{Kind::Yellow};
inline constexpr Color Color::Blue{Kind::Blue};
inline constexpr Color Color::Magenta{Kind::Magenta};
inline constexpr Color Color::Cyan{Kind::Cyan};
inline constexpr Color Color::Gray{Kind::Gray};
inline constexpr Color Color::DarkGray{Kind::DarkGray};
inline constexpr Color Color::LightRed{Kind::LightRed};
inline constexpr Color Color::LightGreen{Kind::LightGreen};
inline constexpr Color Color::LightYellow{Kind::LightYellow};
inline constexpr Color Color::LightBlue{Kind::LightBlue};
inline constexpr Color Color::LightMagenta{Kind::LightMagenta};
inline constexpr Color Color::LightCyan{Kind::LightCyan};
inline constexpr Color Color::White{Kind::White};

// A set of text modifiers. The screens use bold and dim only.
class Modifier {
 public:
  constexpr Modifier() = default;

  static const Modifier NONE;
  static const Modifier BOLD;
  static const Modifier DIM;

  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool contains(Modifier other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr Modifier with(Modifier other) const { return Modifier(bits_ | other.bits_); }
  constexpr Modifier without(Modifier other) const {
    return Modifier(static_cast<std::uint8_t>(bits_ & ~other.bits_));
  }
  constexpr std::uint8_t bits() const { return bits_; }

  friend constexpr Modifier operator|(Modifier a, Modifier b) { return a.with(b); }
  friend constexpr bool operator==(const Modifier&, const Modifier&) = default;

 private:
  constexpr explicit Modifier(unsigned bits) : bits_(static_cast<std::uint8_t>(bits)) {}

  std::uint8_t bits_ = 0;
};

inline constexpr Modifier Modifier::NONE{0u};
inline constexpr Modifier Modifier::BOLD{1u};
inline constexpr Modifier Modifier::DIM{2u};

// A patch over a cell's look. Unset colours keep the colour below;
// `add_modifier` is switched on and `sub_modifier` switched off.
struct Style {
  std::optional<Color> fg;
  std::optional<Color> bg;
  Modifier add_modifier;
  Modifier sub_modifier;

  constexpr Style with_fg(Color c) const {
    Style s = *this;
    s.fg = c;
    return s;
  }
  constexpr Style with_bg(Color c) const {
    Style s = *this;
    s.bg = c;
    return s;
  }
  constexpr Style with_modifier(Modifier m) const {
    Style s = *this;
    s.add_modifier = add_modifier.with(m);
    s.sub_modifier = sub_modifier.without(m);
    return s;
  }
  constexpr Style without_modifier(Modifier m) const {
    Style s = *this;
    s.add_modifier = add_modifier.without(m);
    s.sub_modifier = sub_modifier.with(m);
    return s;
  }
  constexpr Style bold() const { return with_modifier(Modifier::BOLD); }
  constexpr Style dim() const { return with_modifier(Modifier::DIM); }

  // This style with `top` laid over it: what `top` sets wins, what it leaves
  // unset stays as here.
  constexpr Style patch(const Style& top) const {
    Style s;
    s.fg = top.fg ? top.fg : fg;
    s.bg = top.bg ? top.bg : bg;
    s.add_modifier = add_modifier.without(top.sub_modifier).with(top.add_modifier);
    s.sub_modifier = sub_modifier.without(top.add_modifier).with(top.sub_modifier);
    return s;
  }

  friend constexpr bool operator==(const Style&, const Style&) = default;
};

// Shorthands for the common styles: `fg(Color::Cyan).bold()`,
// `fg(Color::Black).with_bg(Color::Yellow)`.
constexpr Style fg(Color c) {
  Style s;
  s.fg = c;
  return s;
}
constexpr Style bg(Color c) {
  Style s;
  s.bg = c;
  return s;
}

}  // namespace tallowick::term
