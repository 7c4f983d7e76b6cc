/*
 * Decodes the raw bytes of a terminal into key, mouse, paste, focus and pixel-size events. `feed`
 * drives a state machine: `step` acts on one byte by state, `ground` begins characters and
 * escapes, and finished sequences go to the `dispatch_` methods, which split the parameters and
 * push events. Pasted text goes around `step`, through `paste`. State lasts between calls, so a
 * sequence may be cut anywhere between two feeds. Bytes alone cannot tell the Esc key from the
 * start of a sequence, so the caller must also watch `deadline` and call `expire` once it has
 * passed.
 */
#include "term/input_decoder.h"

#include <utf8proc.h>

#include <array>
#include <charconv>
#include <cstring>

#include "base/text.h"
#include "base/utf8.h"

namespace tallowick::term {
namespace {

constexpr uint8_t kEsc = 0x1B;
// Six bytes; paste_matched_ counts how many of them have been seen in a row.
constexpr std::string_view kPasteEnd = "\x1b[201~";
// Reported as a character key in place of a broken UTF-8 sequence.
constexpr char32_t kReplacement = 0xFFFD;

void push_key(std::vector<Event>& out, KeyCode code, Modifiers mods = modifiers::none,
              KeyKind kind = KeyKind::Press, KeyState state = key_state::none) {
  out.emplace_back(KeyEvent{code, mods, kind, state});
}

// One parameter of a control sequence: its ':'-separated numbers, each absent
// when empty or not a number.
struct Param {
  // Three parts cover the longest form read here, `code:shifted:base`.
  std::array<std::optional<uint32_t>, 3> parts{};
  std::optional<uint32_t> first() const { return parts[0]; }
};

// The whole text must be one number: "12" gives 12, while "", "1x" and anything above 4294967295
// give none.
std::optional<uint32_t> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An absent field keeps its place: ";5" gives an empty first parameter and then 5. Even an empty
// text gives one parameter with nothing in it, so callers may use params[0] without checking the
// size.
std::vector<Param> split_params(std::string_view text) {
  std::vector<Param> params;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(text.find(';', start), text.size());
    std::string_view field = text.substr(start, end - start);
    Param param;
    size_t part_start = 0;
    // "97:65" fills the first two parts and leaves the third absent; a fourth number is ignored,
    // as the loop ends with the array.
    for (size_t n = 0; n < param.parts.size(); ++n) {
      const size_t part_end = std::min(field.find(':', part_start), field.size());
      param.parts[n] = parse_number(field.substr(part_start, part_end - part_start));
      if (part_end >= field.size()) break;
      part_start = part_end + 1;
    }
    params.push_back(param);
    if (end >= text.size()) break;
    start = end + 1;
  }
  return params;
}

// The defaults describe a plain press without modifiers, which is what a sequence lacking this
// parameter means.
struct ModifierField {
  Modifiers mods;
  KeyKind kind = KeyKind::Press;
  KeyState state;
};

// The xterm / keyboard-protocol modifier parameter "1 + bits[:kind]".
ModifierField read_modifiers(const std::vector<Param>& params, size_t index) {
  ModifierField field;
  if (index >= params.size()) return field;
  const Param& p = params[index];
  // The value sent is one more than the bits: 6 gives bits 5, shift (1) and control (4). A 0 is
  // passed over, since taking 1 from it would wrap round and set all the bits.
  if (p.parts[0] && *p.parts[0] >= 1) {
    const uint32_t bits = *p.parts[0] - 1;
    // The low six bits have the same values as the flags in `modifiers`, so they are copied as
    // they stand. The two bits above them are lock states and belong in `state`.
    field.mods.bits = static_cast<uint8_t>(bits & 0x3F);
    if (bits & 64) field.state |= key_state::caps_lock;
    if (bits & 128) field.state |= key_state::num_lock;
  }
  // Kind 1, or a number not known here, leaves the default press.
  if (p.parts[1]) {
    if (*p.parts[1] == 2) field.kind = KeyKind::Repeat;
    if (*p.parts[1] == 3) field.kind = KeyKind::Release;
  }
  return field;
}

// The key a C0 control byte or DEL stands for.
KeyEvent control_key(uint8_t byte) {
  switch (byte) {
    case 0x00:
      return key_press(KeyCode::of(Key::Null));
    case 0x08:
    case 0x7F:
      return key_press(KeyCode::of(Key::Backspace));
    case 0x09:
      return key_press(KeyCode::of(Key::Tab));
    case 0x0A:
    case 0x0D:
      return key_press(KeyCode::of(Key::Enter));
    default:
      break;
  }
  // 0x03 gives 'a' + 2, so Ctrl+C. The switch has already taken 0x08, 0x09, 0x0A and 0x0D, so
  // Ctrl+H, I, J and M come out as Backspace, Tab and Enter: the bytes are the same.
  if (byte >= 0x01 && byte <= 0x1A) return char_press(U'a' + byte - 1, modifiers::control);
  // ESC must not get this far, as its index would fall below 0. `ground` takes it before calling
  // here and passes just the other C0 bytes and DEL, which keeps the index within 0 to 3.
  static constexpr std::string_view kHigh = "\\]^_";  // 0x1C to 0x1F
  return char_press(static_cast<char32_t>(kHigh[byte - 0x1C]), modifiers::control);
}

// Keys of the final byte shared by CSI and SS3 forms.
std::optional<KeyCode> cursor_key(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return KeyCode::of(Key::Up);
    case 'B':
      return KeyCode::of(Key::Down);
    case 'C':
      return KeyCode::of(Key::Right);
    case 'D':
      return KeyCode::of(Key::Left);
    case 'H':
      return KeyCode::of(Key::Home);
    case 'F':
      return KeyCode::of(Key::End);
    case 'P':
      return KeyCode::function(1);
    case 'Q':
      return KeyCode::function(2);
    case 'R':
      return KeyCode::function(3);
    case 'S':
      return KeyCode::function(4);
    default:
      return std::nullopt;
  }
}

// The key for `CSI number ~`. Home and End have two numbers each, since terminals differ. For an
// unknown number there is no key and the caller drops the sequence.
std::optional<KeyCode> tilde_key(uint32_t number) {
  switch (number) {
    case 1:
    case 7:
      return KeyCode::of(Key::Home);
    case 2:
      return KeyCode::of(Key::Insert);
    case 3:
      return KeyCode::of(Key::Delete);
    case 4:
    case 8:
      return KeyCode::of(Key::End);
    case 5:
      return KeyCode::of(Key::PageUp);
    case 6:
      return KeyCode::of(Key::PageDown);
    default:
      break;
  }
  // F1 to F20 in the VT220 numbering (gaps at 16, 22, 27, 30).
  static constexpr std::array<uint8_t, 20> kFunction{11, 12, 13, 14, 15, 17, 18, 19, 20, 21,
                                                     23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
  // The place in the table gives the key: 17 stands at index 5 and gives F6, while a gap such as
  // 16 is not found.
  for (size_t i = 0; i < kFunction.size(); ++i) {
    if (kFunction[i] == number) return KeyCode::function(static_cast<uint32_t>(i + 1));
  }
  return std::nullopt;
}

// Keypad keys of the application keypad (SS3 with these final bytes).
std::optional<KeyCode> ss3_keypad_key(uint8_t final_byte) {
  // 's' lies 3 past 'p' and gives '3'. The keypad flag is added by dispatch_ss3, not here.
  if (final_byte >= 'p' && final_byte <= 'y') return KeyCode::character(U'0' + (final_byte - 'p'));
  switch (final_byte) {
    case 'j':
      return KeyCode::character(U'*');
    case 'k':
      return KeyCode::character(U'+');
    case 'l':
      return KeyCode::character(U',');
    case 'm':
      return KeyCode::character(U'-');
    case 'n':
      return KeyCode::character(U'.');
    case 'o':
      return KeyCode::character(U'/');
    case 'X':
      return KeyCode::character(U'=');
    case 'M':
      return KeyCode::of(Key::Enter);
    case 'I':
      return KeyCode::of(Key::Tab);
    case 'E':
      return KeyCode::of(Key::Begin);
    default:
      return std::nullopt;
  }
}

// Functional keys of the keyboard protocol, numbered in the Private Use Area.
struct ProtocolKey {
  // The state is part of the result because the keypad's keys share their codes with the main ones
  // and differ from them just in that flag.
  KeyCode code;
  KeyState state;
};
std::optional<ProtocolKey> protocol_functional_key(uint32_t number) {
  // The keypad digits: 57402 gives '3'.
  if (number >= 57399 && number <= 57408) {
    return ProtocolKey{KeyCode::character(U'0' + (number - 57399)), key_state::keypad};
  }
  // F13 to F35: 57376 gives 13 and 57398 gives 35.
  if (number >= 57376 && number <= 57398) {
    return ProtocolKey{KeyCode::function(13 + (number - 57376)), key_state::none};
  }
  if (number >= 57428 && number <= 57440) return ProtocolKey{{Key::Media, number}, {}};
  if (number >= 57441 && number <= 57454) return ProtocolKey{{Key::Modifier, number}, {}};
  auto keypad = [](KeyCode code) { return ProtocolKey{code, key_state::keypad}; };
  auto plain = [](Key key) { return ProtocolKey{KeyCode::of(key), key_state::none}; };
  switch (number) {
    case 57358:
      return plain(Key::CapsLock);
    case 57359:
      return plain(Key::ScrollLock);
    case 57360:
      return plain(Key::NumLock);
    case 57361:
      return plain(Key::PrintScreen);
    case 57362:
      return plain(Key::Pause);
    case 57363:
      return plain(Key::Menu);
    case 57409:
      return keypad(KeyCode::character(U'.'));
    case 57410:
      return keypad(KeyCode::character(U'/'));
    case 57411:
      return keypad(KeyCode::character(U'*'));
    case 57412:
      return keypad(KeyCode::character(U'-'));
    case 57413:
      return keypad(KeyCode::character(U'+'));
    case 57414:
      return keypad(KeyCode::of(Key::Enter));
    case 57415:
      return keypad(KeyCode::character(U'='));
    case 57416:
      return keypad(KeyCode::character(U','));
    case 57417:
      return keypad(KeyCode::of(Key::Left));
    case 57418:
      return keypad(KeyCode::of(Key::Right));
    case 57419:
      return keypad(KeyCode::of(Key::Up));
    case 57420:
      return keypad(KeyCode::of(Key::Down));
    case 57421:
      return keypad(KeyCode::of(Key::PageUp));
    case 57422:
      return keypad(KeyCode::of(Key::PageDown));
    case 57423:
      return keypad(KeyCode::of(Key::Home));
    case 57424:
      return keypad(KeyCode::of(Key::End));
    case 57425:
      return keypad(KeyCode::of(Key::Insert));
    case 57426:
      return keypad(KeyCode::of(Key::Delete));
    case 57427:
      return keypad(KeyCode::of(Key::Begin));
    default:
      return std::nullopt;
  }
}

// Tells which numbers may become a Char key. Controls and surrogates are no text, and a number
// sent by the terminal can be anything up to 32 bits, so the upper bound is needed too.
bool is_text_scalar(uint32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c <= 0x10FFFF;
}

// The keyboard protocol's `CSI code[:shifted[:base]] ; modifiers[:kind] ; text u`.
void protocol_key(const std::vector<Param>& params, std::vector<Event>& out) {
  // params[0] exists even for a bare `CSI u`, which ends here for want of a number.
  const std::optional<uint32_t> number = params[0].first();
  if (!number) return;
  ModifierField field = read_modifiers(params, 1);
  KeyCode code;
  switch (*number) {
    case 27:
      code = KeyCode::of(Key::Esc);
      break;
    case 13:
      code = KeyCode::of(Key::Enter);
      break;
    case 9:
      // Shift+Tab arrives as 9 with the shift modifier, which also stays set in the event, as it
      // does for `CSI Z`.
      code = KeyCode::of(field.mods.contains(modifiers::shift) ? Key::BackTab : Key::Tab);
      break;
    case 8:
    case 127:
      code = KeyCode::of(Key::Backspace);
      break;
    default:
      // The order of these tests matters. The known functional numbers lie inside U+E000 to
      // U+F8FF, so they are looked up before that range is turned away; and the range is turned
      // away before the text test, which would accept it as characters.
      if (auto functional = protocol_functional_key(*number)) {
        code = functional->code;
        field.state |= functional->state;
      } else if (*number >= 0xE000 && *number <= 0xF8FF) {
        return;  // a functional key this decoder does not know
      } else if (is_text_scalar(*number)) {
        uint32_t c = *number;
        // The code names the key without shift. `97:65;2` brings the shifted character along and
        // gives 'A'; `97;2` does not, and the upper case is worked out instead.
        if (field.mods.contains(modifiers::shift)) {
          const std::optional<uint32_t> shifted = params[0].parts[1];
          if (shifted && is_text_scalar(*shifted)) {
            c = *shifted;
          } else {
            // A character without an upper case, such as '1', stays as it is, since the layout's
            // shifted sign is unknown here.
            c = static_cast<uint32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
          }
        }
        code = KeyCode::character(c);
      } else {
        return;
      }
  }
  // The base layout code and the text parameter have no effect on the event.
  push_key(out, code, field.mods, field.kind, field.state);
}

// Decodes the button code shared by the SGR and X10 reports. The low two bits choose the button or
// wheel direction; 4, 8 and 16 are modifiers, 32 marks motion, 64 the wheel and 128 the extra
// buttons. Code 20 without release is 16 + 4 + 0: a left press with Control and Shift.
std::optional<MouseEvent> mouse_event(uint32_t code, uint32_t column, uint32_t row, bool release) {
  MouseEvent event;
  if (code & 4) event.modifiers |= modifiers::shift;
  if (code & 8) event.modifiers |= modifiers::alt;
  if (code & 16) event.modifiers |= modifiers::control;
  const uint32_t base = code & 3;
  const bool motion = (code & 32) != 0;
  // The wheel is tested first and leaves the button at None; motion and release do not matter to
  // it. Code 65 has low bits 1 and gives ScrollDown.
  if (code & 64) {
    static constexpr std::array<MouseKind, 4> kScroll{
        MouseKind::ScrollUp, MouseKind::ScrollDown, MouseKind::ScrollLeft, MouseKind::ScrollRight};
    event.kind = kScroll[base];
  } else {
    if (code & 128) {
      static constexpr std::array<MouseButton, 4> kExtra{MouseButton::Back, MouseButton::Forward,
                                                         MouseButton::Extra, MouseButton::Extra};
      event.button = kExtra[base];
    } else {
      // Low bits 3 mean no button: code 35 (32 + 3) is the mouse moving with nothing held.
      static constexpr std::array<MouseButton, 4> kButtons{MouseButton::Left, MouseButton::Middle,
                                                           MouseButton::Right, MouseButton::None};
      event.button = kButtons[base];
    }
    if (motion) {
      event.kind = event.button == MouseButton::None ? MouseKind::Moved : MouseKind::Drag;
    } else if (release || event.button == MouseButton::None) {
      // An X10 release comes as code 3, without saying which button, so None counts as Up even
      // when `release` is false.
      event.kind = MouseKind::Up;
    } else {
      event.kind = MouseKind::Down;
    }
  }
  // Terminals count cells from 1 and events from 0. A 0 stays 0 instead of wrapping round, and
  // large values are held at 0xFFFF instead of losing their upper bits.
  auto cell = [](uint32_t one_based) {
    return static_cast<uint16_t>(std::min<uint32_t>(one_based == 0 ? 0 : one_based - 1, 0xFFFF));
  };
  event.column = cell(column);
  event.row = cell(row);
  return event;
}

}  // namespace

void InputDecoder::feed(std::string_view bytes, Instant now, std::vector<Event>& out) {
  // Quiet time is measured from the latest feed, so `now` must come from the same clock as the
  // time given to `expire`.
  last_byte_ = now;
  for (size_t i = 0; i < bytes.size();) {
    // Tested anew on each round, since a paste can begin or end in the middle of `bytes`. `paste`
    // moves `i` on by itself, by one byte or more.
    if (state_ == State::Paste) {
      paste(bytes, i, out);
      continue;
    }
    step(static_cast<uint8_t>(bytes[i]), out);
    ++i;
  }
}

// The end marker may be cut between two feeds, so the bytes matched so far are counted in
// paste_matched_ and held back from paste_ until it is settled whether they are marker or text.
void InputDecoder::paste(std::string_view bytes, size_t& i, std::vector<Event>& out) {
  if (paste_matched_ == 0) {
    // Copy everything up to the next ESC in one go.
    const char* start = bytes.data() + i;
    const void* esc = std::memchr(start, kEsc, bytes.size() - i);
    const size_t run =
        esc ? static_cast<size_t>(static_cast<const char*>(esc) - start) : bytes.size() - i;
    keep_paste_text(std::string_view(start, run));
    i += run;
    // If bytes remain, `i` now stands at the ESC, which the comparison below takes as the marker's
    // first byte.
    if (i >= bytes.size()) return;
  }
  const char byte = bytes[i++];
  if (byte == kPasteEnd[paste_matched_]) {
    // finish_paste goes back to Ground, so what follows the marker in the same feed is read as
    // keys.
    if (++paste_matched_ == kPasteEnd.size()) finish_paste(out);
    return;
  }
  // Not the end marker after all: what matched so far is pasted text.
  keep_paste_text(kPasteEnd.substr(0, paste_matched_));
  paste_matched_ = 0;
  // The byte that broke the match may begin the marker itself: in ESC [ 2 ESC the last one counts
  // as a first match. ESC stands nowhere else in the marker, so no longer overlap can occur.
  if (byte == static_cast<char>(kEsc)) {
    paste_matched_ = 1;
  } else {
    keep_paste_text(std::string_view(&byte, 1));
  }
}

void InputDecoder::keep_paste_text(std::string_view text) {
  if (paste_dropped_) return;
  // paste_ grows nowhere but here and stays within the limit, so the subtraction cannot wrap. Text
  // that would go over it drops the whole paste, not just the tail.
  if (text.size() > kMaxPasteBytes - paste_.size()) {
    drop_paste_text();
    return;
  }
  paste_.append(text);
}

// A dropped paste ends without an event; a paste with no text still sends one.
void InputDecoder::finish_paste(std::vector<Event>& out) {
  if (!paste_dropped_) {
    PasteEvent event;
    event.text = utf8_valid(paste_) ? std::move(paste_) : lossy_utf8(paste_);
    out.emplace_back(std::move(event));
  }
  end_paste();
}

// The state stays Paste: the remaining bytes have to be swallowed up to the end marker, or they
// would be read as typed keys.
void InputDecoder::drop_paste_text() {
  paste_dropped_ = true;
  paste_ = std::string();
}

void InputDecoder::end_paste() {
  paste_ = std::string();
  paste_matched_ = 0;
  paste_dropped_ = false;
  state_ = State::Ground;
}

void InputDecoder::emit_char(char32_t c, bool alt, std::vector<Event>& out) {
  push_key(out, KeyCode::character(c), alt ? modifiers::alt : modifiers::none);
}

// `alt` is true when an ESC came just before the byte, so ESC x gives Alt+x. For a character of
// several bytes the flag waits in utf8_alt_ until the last one has come.
void InputDecoder::ground(uint8_t byte, bool alt, std::vector<Event>& out) {
  // Must come before the test for controls, as control_key has no answer for ESC.
  if (byte == kEsc) {
    state_ = State::Escape;
    return;
  }
  if (byte < 0x20 || byte == 0x7F) {
    KeyEvent key = control_key(byte);
    if (alt) key.modifiers |= modifiers::alt;
    out.emplace_back(key);
    // Set even though the state is often Ground already, because `step` also calls here from
    // Escape.
    state_ = State::Ground;
    return;
  }
  if (byte < 0x80) {
    emit_char(byte, alt, out);
    state_ = State::Ground;
    return;
  }
  utf8_alt_ = alt;
  // The range allowed for the next byte, narrowed below for some first bytes.
  utf8_lower_ = 0x80;
  utf8_upper_ = 0xBF;
  // C0 and C1 could begin nothing but overlong forms of ASCII, so the range starts at C2.
  if (byte >= 0xC2 && byte <= 0xDF) {
    utf8_needed_ = 1;
    utf8_code_ = byte & 0x1F;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    utf8_needed_ = 2;
    utf8_code_ = byte & 0x0F;
    // Below A0 the character would be an overlong form; after ED, a byte above 9F would make a
    // surrogate.
    if (byte == 0xE0) utf8_lower_ = 0xA0;
    if (byte == 0xED) utf8_upper_ = 0x9F;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    utf8_needed_ = 3;
    utf8_code_ = byte & 0x07;
    // Below 90 the form would be overlong; after F4, a byte above 8F would pass U+10FFFF.
    if (byte == 0xF0) utf8_lower_ = 0x90;
    if (byte == 0xF4) utf8_upper_ = 0x8F;
  } else {
    // A continuation byte with no start, or a byte that begins no character, is replaced on its
    // own.
    emit_char(kReplacement, alt, out);
    state_ = State::Ground;
    return;
  }
  state_ = State::Utf8;
}

void InputDecoder::utf8(uint8_t byte, std::vector<Event>& out) {
  if (byte < utf8_lower_ || byte > utf8_upper_) {
    // The character broke off: what came so far is one invalid sequence, and
    // this byte starts afresh.
    emit_char(kReplacement, utf8_alt_, out);
    // Must be set before `step` is called, which would otherwise come straight back here. E2
    // followed by 'a' gives U+FFFD and then 'a'.
    state_ = State::Ground;
    step(byte, out);
    return;
  }
  // Each byte adds six bits. For E2 82 AC the code goes from 0x02 to 0x82 and then to 0x20AC, the
  // euro sign.
  utf8_code_ = (utf8_code_ << 6) | (byte & 0x3F);
  // Just the second byte can have a narrowed range; those after it take the full one.
  utf8_lower_ = 0x80;
  utf8_upper_ = 0xBF;
  if (--utf8_needed_ == 0) {
    emit_char(utf8_code_, utf8_alt_, out);
    state_ = State::Ground;
  }
}

// Takes one byte outside a paste. Where a byte cuts a sequence off, the state is changed first and
// the byte handed to `step` again; Ground and Escape both consume it, so the calls do not go on
// without end.
void InputDecoder::step(uint8_t byte, std::vector<Event>& out) {
  switch (state_) {
    case State::Ground:
      ground(byte, false, out);
      return;
    case State::Utf8:
      utf8(byte, out);
      return;
    case State::Escape:
      switch (byte) {
        case '[':
          sequence_.clear();
          state_ = State::Csi;
          return;
        case 'O':
          sequence_.clear();
          state_ = State::Ss3;
          return;
        case ']':
        case 'P':
        case '_':
          // Kept so that `expire` can report Alt with this character if nothing follows it.
          intro_ = byte;
          string_bytes_ = 0;
          state_ = State::String;
          return;
        case kEsc:
          // Two ESC in a row: the first was the Esc key.
          push_key(out, KeyCode::of(Key::Esc));
          // The state stays Escape for the second ESC, which may still begin a sequence or become
          // an Esc key in `expire`.
          return;
        default:
          ground(byte, true, out);
          return;
      }
    case State::Csi:
    case State::CsiSkip:
      if (byte >= 0x20 && byte <= 0x3F) {
        // A sequence that grows too long is read on to its final byte in CsiSkip and then dropped
        // whole; stopping earlier would let its rest through as typed characters.
        if (state_ == State::Csi && sequence_.size() < kMaxSequenceBytes) {
          sequence_.push_back(static_cast<char>(byte));
        } else {
          state_ = State::CsiSkip;
        }
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        const bool skipped = state_ == State::CsiSkip;
        // Comes before the dispatch, because dispatch_csi may choose a further state (X10Mouse,
        // LinuxFunction or Paste) that must not be overwritten.
        state_ = State::Ground;
        if (!skipped) dispatch_csi(byte, out);
        return;
      }
      // A byte that cannot be part of the sequence cuts it off; the bytes so
      // far are dropped and this one is read on its own.
      state_ = State::Ground;
      step(byte, out);
      return;
    case State::Ss3:
      if (byte >= 0x30 && byte <= 0x3F && sequence_.size() < 16) {
        sequence_.push_back(static_cast<char>(byte));
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::Ground;
        dispatch_ss3(byte, out);
        return;
      }
      state_ = State::Ground;
      step(byte, out);
      return;
    case State::String:
      if (byte == 0x07) {
        state_ = State::Ground;
      } else if (byte == kEsc) {
        state_ = State::StringEscape;
      } else {
        // The content is not kept, just counted, so that `expire` can tell an unfinished string
        // from an Alt key.
        ++string_bytes_;
      }
      return;
    case State::StringEscape:
      if (byte == '\\') {
        state_ = State::Ground;
        return;
      }
      // ESC ends the string and starts a new sequence.
      state_ = State::Escape;
      step(byte, out);
      return;
    case State::X10Mouse:
      // Three raw bytes follow `CSI M`, and they may look like controls or letters, so none is
      // interpreted until all are there.
      sequence_.push_back(static_cast<char>(byte));
      if (sequence_.size() == 3) {
        state_ = State::Ground;
        dispatch_x10_mouse(out);
      }
      return;
    case State::LinuxFunction:
      state_ = State::Ground;
      // The Linux console sends F1 to F5 as `CSI [ A` to `CSI [ E`: 'C' gives 3. Another byte here
      // is swallowed.
      if (byte >= 'A' && byte <= 'E') push_key(out, KeyCode::function(byte - 'A' + 1));
      return;
    case State::Paste:
      return;  // handled by paste()
  }
}

void InputDecoder::dispatch_csi(uint8_t final_byte, std::vector<Event>& out) {
  const std::string_view text = sequence_;
  // The three bytes of an old-style mouse report come after the final byte, so the decoding goes
  // on in a state of its own.
  if (text.empty() && final_byte == 'M') {
    sequence_.clear();
    state_ = State::X10Mouse;
    return;
  }
  if (text.empty() && final_byte == '[') {
    state_ = State::LinuxFunction;
    return;
  }
  const char marker = text.empty() ? '\0' : text[0];
  // `CSI < 0;4;5 M` is a left press in column 3, row 4; a final 'm' is the release of the same
  // button.
  if (marker == '<') {
    if (final_byte != 'M' && final_byte != 'm') return;
    const std::vector<Param> p = split_params(text.substr(1));
    if (p.size() != 3 || !p[0].first() || !p[1].first() || !p[2].first()) return;
    if (auto event = mouse_event(*p[0].first(), *p[1].first(), *p[2].first(), final_byte == 'm')) {
      out.emplace_back(*event);
    }
    return;
  }
  // Private markers ('=', '>', '?') are replies to queries this program does
  // not make; intermediate bytes mark sequences that are no keys.
  if (marker == '=' || marker == '>' || marker == '?') return;
  for (char c : text) {
    if (c >= 0x20 && c <= 0x2F) return;
  }
  const std::vector<Param> params = split_params(text);
  switch (final_byte) {
    case 'u':
      protocol_key(params, out);
      return;
    case '~': {
      const std::optional<uint32_t> number = params[0].first();
      if (!number) return;
      // The paste fields are set anew here because from the next byte on `feed` sends everything
      // to `paste`.
      if (*number == 200) {
        paste_.clear();
        paste_matched_ = 0;
        paste_dropped_ = false;
        state_ = State::Paste;
        return;
      }
      // The keypad's Begin key in its `~` form. tilde_key does not know the number, and the keypad
      // flag has to be added.
      if (*number == 57427) {
        const ModifierField field = read_modifiers(params, 1);
        push_key(out, KeyCode::of(Key::Begin), field.mods, field.kind,
                 field.state | key_state::keypad);
        return;
      }
      if (auto code = tilde_key(*number)) {
        const ModifierField field = read_modifiers(params, 1);
        push_key(out, *code, field.mods, field.kind, field.state);
      }
      return;
    }
    case 'Z': {
      const ModifierField field = read_modifiers(params, 1);
      // The sequence itself means Shift+Tab, so shift is added even when no modifier parameter was
      // sent.
      push_key(out, KeyCode::of(Key::BackTab), field.mods | modifiers::shift, field.kind,
               field.state);
      return;
    }
    case 'E': {
      const ModifierField field = read_modifiers(params, 1);
      push_key(out, KeyCode::of(Key::Begin), field.mods, field.kind, field.state);
      return;
    }
    case 'I':
      if (text.empty()) out.emplace_back(FocusEvent{true});
      return;
    case 'O':
      if (text.empty()) out.emplace_back(FocusEvent{false});
      return;
    case 't':
      // The reply gives the height first: `CSI 4;480;640 t` becomes a width of 640 and a height of
      // 480.
      if (params.size() == 3 && params[0].first() == 4u && params[1].first() && params[2].first()) {
        out.emplace_back(PixelSizeEvent{*params[2].first(), *params[1].first()});
      }
      return;
    default:
      break;
  }
  // `CSI 1;5 A` gives Control+Up; the leading 1 just holds the place before the modifiers and is
  // not read.
  if (auto code = cursor_key(final_byte)) {
    const ModifierField field = read_modifiers(params, 1);
    push_key(out, *code, field.mods, field.kind, field.state);
  }
}

void InputDecoder::dispatch_ss3(uint8_t final_byte, std::vector<Event>& out) {
  // Modifiers come as "1;m" or, from some terminals, as a bare "m".
  const std::vector<Param> params = split_params(sequence_);
  // `ESC O 1;5 P` and `ESC O 5 P` both give Control+F1. With no parameter at all, the one empty
  // entry yields no modifiers.
  const ModifierField field = read_modifiers(params, params.size() > 1 ? 1 : 0);
  if (auto code = cursor_key(final_byte)) {
    push_key(out, *code, field.mods, field.kind, field.state);
  } else if (auto keypad = ss3_keypad_key(final_byte)) {
    push_key(out, *keypad, field.mods, field.kind, field.state | key_state::keypad);
  }
}

void InputDecoder::dispatch_x10_mouse(std::vector<Event>& out) {
  // The cast is needed where char is signed: a byte above 127 would otherwise be negative.
  const auto b = [&](size_t i) { return static_cast<uint8_t>(sequence_[i]); };
  // Each byte is sent with 32 added, so a smaller one makes the report invalid, and the
  // subtraction below would wrap.
  if (b(0) < 32 || b(1) < 32 || b(2) < 32) return;
  // Bytes 32, 33, 33 give code 0, column 1, row 1: a left press in the top left cell.
  if (auto event = mouse_event(b(0) - 32u, b(1) - 32u, b(2) - 32u, false)) {
    out.emplace_back(*event);
  }
}

// Settles what is still open once no byte has come for long enough. Before the deadline, or with
// nothing open, a call changes nothing.
void InputDecoder::expire(Instant now, std::vector<Event>& out) {
  const std::optional<Instant> due = deadline();
  if (!due || now < *due) return;
  if (state_ == State::Paste) {
    // Whether the text is whole is unknown: a cut path must not become a
    // drop, so it is dropped; its rest, should it still come, is no keys.
    drop_paste_text();
    // After the longer quiet the end marker is taken as lost.
    if (now >= last_byte_ + kDroppedPasteQuiet) end_paste();
    return;
  }
  // Copied because the decoder is back in Ground before the events are pushed, while the choice
  // below needs the old state.
  const State state = state_;
  state_ = State::Ground;
  switch (state) {
    case State::Escape:
      push_key(out, KeyCode::of(Key::Esc));
      return;
    case State::Csi:
      // ESC [ with nothing after it was Alt+[ typed by hand; with parameters gathered it was a
      // broken sequence, which gives no key.
      if (sequence_.empty()) emit_char(U'[', true, out);
      return;
    case State::Ss3:
      if (sequence_.empty()) emit_char(U'O', true, out);
      return;
    case State::String:
      // As with '[', an introducer with nothing after it was an Alt key: Alt+], Alt+P or Alt+_.
      if (string_bytes_ == 0) emit_char(intro_, true, out);
      return;
    default:
      return;  // an unfinished longer sequence is dropped
  }
}

// The time at which the caller should call `expire` if no more bytes come. There is none in
// Ground, nor inside a UTF-8 character, which waits for its next byte however long that takes.
std::optional<InputDecoder::Instant> InputDecoder::deadline() const {
  switch (state_) {
    case State::Ground:
    case State::Utf8:
      return std::nullopt;
    case State::Paste:
      // Dropping the text moves the deadline to the other limit, so a paste that falls silent
      // takes two steps: `expire` first drops its text and later leaves the Paste state.
      return last_byte_ + (paste_dropped_ ? kDroppedPasteQuiet : kPasteQuiet);
    default:
      return last_byte_ + kEscapeGrace;
  }
}

}  // namespace tallowick::term
