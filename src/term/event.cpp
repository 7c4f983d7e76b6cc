/*
 * Turns input events into short text for a diagnostic log. The `describe` overloads build on one
 * another: the one for an Event visits the variant and hands a key to the KeyEvent overload, which
 * joins the texts of its code, modifiers, kind and state. Flag sets go through one joining helper
 * with a table of names. Nothing here keeps state, so calls may come in any order. Pasted text is
 * reported by its byte count alone.
 */
#include "term/event.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "base/overloaded.h"
#include "base/text.h"
#include "base/utf8.h"

namespace tallowick::term {
namespace {

// With no default label, a compiler that checks enum switches can point out a Key added without a
// name here; the return at the end serves values outside the enum.
std::string_view key_name(Key key) {
  switch (key) {
    case Key::Char:
      return "Char";
    case Key::Backspace:
      return "Backspace";
    case Key::Enter:
      return "Enter";
    case Key::Left:
      return "Left";
    case Key::Right:
      return "Right";
    case Key::Up:
      return "Up";
    case Key::Down:
      return "Down";
    case Key::Home:
      return "Home";
    case Key::End:
      return "End";
    case Key::PageUp:
      return "PageUp";
    case Key::PageDown:
      return "PageDown";
    case Key::Tab:
      return "Tab";
    case Key::BackTab:
      return "BackTab";
    case Key::Delete:
      return "Delete";
    case Key::Insert:
      return "Insert";
    case Key::F:
      return "F";
    case Key::Null:
      return "Null";
    case Key::Esc:
      return "Esc";
    case Key::Begin:
      return "Begin";
    case Key::CapsLock:
      return "CapsLock";
    case Key::ScrollLock:
      return "ScrollLock";
    case Key::NumLock:
      return "NumLock";
    case Key::PrintScreen:
      return "PrintScreen";
    case Key::Pause:
      return "Pause";
    case Key::Menu:
      return "Menu";
    case Key::Media:
      return "Media";
    case Key::Modifier:
      return "Modifier";
  }
  return "Unknown";
}

// Characters a log line shows as they are; everything else as U+XXXX, so the
// log never carries control characters or quoting ambiguities.
bool shown_plainly(char32_t c) {
  // C0 controls, DEL and the C1 range: a raw ESC in the log would act on the terminal that shows
  // it.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  // A quote or backslash would blur where the text inside `Char('...')` ends, so an apostrophe is
  // logged by its code point.
  if (c == '\'' || c == '\\') return false;
  // Surrogates have no valid UTF-8 form, so they must not get as far as append_utf8.
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  // The line and paragraph separators could break one log line into two; above U+10FFFF there are
  // no code points.
  if (c == 0x2028 || c == 0x2029 || c > 0x10FFFF) return false;
  return true;
}

// Joins the names of the flags held, in table order and not in the order they were set: bits 5 (1
// for shift, 4 for control) give "Shift+Control". A bit without a row in the table adds nothing to
// the text, so a new flag needs a row there.
template <class Flags, size_t N>
std::string describe_flags(Flags flags,
                           const std::array<std::pair<Flags, std::string_view>, N>& names) {
  if (flags.empty()) return "none";
  std::string out;
  for (const auto& [flag, name] : names) {
    if (!flags.contains(flag)) continue;
    if (!out.empty()) out += '+';
    out += name;
  }
  return out;
}

}  // namespace

std::string describe(const KeyCode& code) {
  switch (code.key) {
    case Key::Char: {
      const char32_t c = code.value;
      if (!shown_plainly(c)) return "Char(" + format_codepoint(static_cast<uint32_t>(c)) + ")";
      std::string out = "Char('";
      append_utf8(out, c);
      out += "')";
      return out;
    }
    case Key::F:
      return fmt::format("F{}", code.value);
    case Key::Media:
    case Key::Modifier:
      // One Key value covers many physical keys here, so the number is kept to tell them apart, as
      // in "Modifier(57441)".
      return fmt::format("{}({})", key_name(code.key), code.value);
    default:
      return std::string(key_name(code.key));
  }
}

std::string describe(Modifiers mods) {
  static constexpr std::array<std::pair<Modifiers, std::string_view>, 6> names{{
      {modifiers::shift, "Shift"},
      {modifiers::alt, "Alt"},
      {modifiers::control, "Control"},
      {modifiers::super, "Super"},
      {modifiers::hyper, "Hyper"},
      {modifiers::meta, "Meta"},
  }};
  return describe_flags(mods, names);
}

std::string describe(KeyKind kind) {
  switch (kind) {
    case KeyKind::Press:
      return "press";
    case KeyKind::Repeat:
      return "repeat";
    case KeyKind::Release:
      return "release";
  }
  // Reached by a value outside the enum, which then reads like the default kind of a KeyEvent.
  return "press";
}

std::string describe(KeyState state) {
  static constexpr std::array<std::pair<KeyState, std::string_view>, 3> names{{
      {key_state::keypad, "Keypad"},
      {key_state::caps_lock, "CapsLock"},
      {key_state::num_lock, "NumLock"},
  }};
  return describe_flags(state, names);
}

// Ctrl+C pressed gives "code=Char('c') modifiers=Control kind=press state=none".
std::string describe(const KeyEvent& key) {
  return fmt::format("code={} modifiers={} kind={} state={}", describe(key.code),
                     describe(key.modifiers), describe(key.kind), describe(key.state));
}

namespace {

std::string_view mouse_kind_name(MouseKind kind) {
  switch (kind) {
    case MouseKind::Down:
      return "Down";
    case MouseKind::Up:
      return "Up";
    case MouseKind::Drag:
      return "Drag";
    case MouseKind::Moved:
      return "Moved";
    case MouseKind::ScrollUp:
      return "ScrollUp";
    case MouseKind::ScrollDown:
      return "ScrollDown";
    case MouseKind::ScrollLeft:
      return "ScrollLeft";
    case MouseKind::ScrollRight:
      return "ScrollRight";
  }
  return "Moved";
}

std::string_view mouse_button_name(MouseButton button) {
  switch (button) {
    case MouseButton::None:
      return "None";
    case MouseButton::Left:
      return "Left";
    case MouseButton::Middle:
      return "Middle";
    case MouseButton::Right:
      return "Right";
    case MouseButton::Back:
      return "Back";
    case MouseButton::Forward:
      return "Forward";
    case MouseButton::Extra:
      return "Extra";
  }
  return "None";
}

}  // namespace

std::string describe(const Event& event) {
  // std::visit needs one return type from all the lambdas, hence the explicit std::string for the
  // focus case. An alternative added to Event without a lambda here does not compile.
  return std::visit(
      Overloaded{
          [](const KeyEvent& k) { return fmt::format("Key({})", describe(k)); },
          [](const PasteEvent& p) { return fmt::format("Paste({} bytes)", p.text.size()); },
          [](const FocusEvent& f) { return std::string(f.gained ? "FocusGained" : "FocusLost"); },
          [](const MouseEvent& m) {
            // Column and row are printed zero-based, as the event holds them: a left press in the
            // top left cell gives "Mouse(Down Left 0,0 none)".
            return fmt::format("Mouse({} {} {},{} {})", mouse_kind_name(m.kind),
                               mouse_button_name(m.button), m.column, m.row, describe(m.modifiers));
          },
          [](const ResizeEvent& r) { return fmt::format("Resize({}x{})", r.columns, r.rows); },
          [](const PixelSizeEvent& p) {
            return fmt::format("PixelSize({}x{})", p.width, p.height);
          },
      },
      event);
}

}  // namespace tallowick::term
