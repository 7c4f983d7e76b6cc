// Input events read from the terminal: keys, pastes, focus changes, mouse
// reports, resizes and the window's pixel size.
//
// Keys carry a code, the modifiers held, the kind (press, repeat, release) and
// a small state set whose only user today is the keypad flag: a key typed on
// the numeric keypad arrives as the character it stands for ('+', '-', '7',
// ...) or as the navigation key it stands for, with `KeyState::Keypad` set.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tallowick::term {

enum class Key : uint8_t {
  Char,  // a character: KeyCode::value holds the code point
  Backspace,
  Enter,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
  Tab,
  BackTab,
  Delete,
  Insert,
  F,  // a function key: KeyCode::value holds its number, 1 to 35
  Null,
  Esc,
  Begin,  // the keypad's centre key without Num Lock
  CapsLock,
  ScrollLock,
  NumLock,
  PrintScreen,
  Pause,
  Menu,
  Media,     // a media key: KeyCode::value holds the keyboard protocol's number
  Modifier,  // a modifier key pressed alone: KeyCode::value holds the protocol's number
};

struct KeyCode {
  Key key = Key::Null;
  uint32_t value = 0;

  static constexpr KeyCode of(Key k) { return KeyCode{k, 0}; }
  static constexpr KeyCode character(char32_t c) { return KeyCode{Key::Char, c}; }
  static constexpr KeyCode function(uint32_t n) { return KeyCode{Key::F, n}; }

  constexpr bool is_char(char32_t c) const { return key == Key::Char && value == c; }
  friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;
};

// A set of flags over a small unsigned integer.
template <class Tag>
struct FlagSet {
  uint8_t bits = 0;

  constexpr bool contains(FlagSet other) const { return (bits & other.bits) == other.bits; }
  constexpr bool empty() const { return bits == 0; }
  constexpr FlagSet operator|(FlagSet other) const { return FlagSet{uint8_t(bits | other.bits)}; }
  constexpr FlagSet& operator|=(FlagSet other) {
    bits = uint8_t(bits | other.bits);
    return *this;
  }
  friend constexpr bool operator==(const FlagSet&, const FlagSet&) = default;
};

struct ModifiersTag {};
using Modifiers = FlagSet<ModifiersTag>;
namespace modifiers {
inline constexpr Modifiers none{0};
inline constexpr Modifiers shift{1};
inline constexpr Modifiers alt{2};
inline constexpr Modifiers control{4};
inline constexpr Modifiers super{8};
inline constexpr Modifiers hyper{16};
inline constexpr Modifiers meta{32};
}  // namespace modifiers

struct KeyStateTag {};
using KeyState = FlagSet<KeyStateTag>;
namespace key_state {
inline constexpr KeyState none{0};
inline constexpr KeyState keypad{1};
inline constexpr KeyState caps_lock{2};
inline constexpr KeyState num_lock{4};
}  // namespace key_state

enum class KeyKind : uint8_t { Press, Repeat, Release };

struct KeyEvent {
  KeyCode code;
  Modifiers modifiers;
  KeyKind kind = KeyKind::Press;
  KeyState state;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A bracketed paste: the pasted text, valid UTF-8 (invalid bytes become U+FFFD).
struct PasteEvent {
  std::string text;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

struct FocusEvent {
  bool gained = false;
  friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

enum class MouseKind : uint8_t {
  Down,
  Up,
  Drag,
  Moved,
  ScrollUp,
  ScrollDown,
  ScrollLeft,
  ScrollRight
};
enum class MouseButton : uint8_t { None, Left, Middle, Right, Back, Forward, Extra };

// A mouse report; column and row count from 0 at the top left.
struct MouseEvent {
  MouseKind kind = MouseKind::Moved;
  MouseButton button = MouseButton::None;
  uint16_t column = 0;
  uint16_t row = 0;
  Modifiers modifiers;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// The terminal changed size (columns and rows).
struct ResizeEvent {
  uint16_t columns = 0;
  uint16_t rows = 0;
  friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

// The terminal's answer to the pixel-size query: the text area in pixels.
struct PixelSizeEvent {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const PixelSizeEvent&, const PixelSizeEvent&) = default;
};

using Event =
    std::variant<KeyEvent, PasteEvent, FocusEvent, MouseEvent, ResizeEvent, PixelSizeEvent>;

// Shorthands for building keys (handlers' tests, tables).
constexpr KeyEvent key_press(KeyCode code, Modifiers mods = modifiers::none,
                             KeyState state = key_state::none) {
  return KeyEvent{code, mods, KeyKind::Press, state};
}
constexpr KeyEvent char_press(char32_t c, Modifiers mods = modifiers::none) {
  return key_press(KeyCode::character(c), mods);
}

// Debug forms, for the diagnostic log: "Char('q')", "Char(U+0001)", "F5", "Enter";
// "none" or "Shift+Alt+Control"; "press", "repeat", "release"; "none" or
// "Keypad+CapsLock+NumLock".
std::string describe(const KeyCode& code);
std::string describe(Modifiers mods);
std::string describe(KeyKind kind);
std::string describe(KeyState state);
// "code=... modifiers=... kind=... state=...".
std::string describe(const KeyEvent& key);
// Any event: a key as above in "Key(...)", "Paste(N bytes)", "FocusGained",
// "FocusLost", "Mouse(Down Left 3,4 none)", "Resize(80x24)", "PixelSize(640x480)".
std::string describe(const Event& event);

}  // namespace tallowick::term
