/*
 * Checks how terminal input bytes become key, mouse, paste, focus and pixel-size events, and how a
 * decoder settles what it cannot yet finish. Tests drive an InputDecoder by hand: feed() takes
 * bytes with the time of the read and appends events to a caller-owned vector, deadline() tells
 * when pending input must be settled, and expire() settles it at a given time. Time is a plain
 * argument, so nothing sleeps and edges can be tested to the millisecond. Tables pair raw bytes
 * with expected events, and the key and other tables are decoded whole, byte by byte and cut in
 * two. The last test covers the text form that the other comparisons print.
 */
#include "term/input_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowick::term {
namespace {

using namespace std::chrono_literals;
using Instant = InputDecoder::Instant;

// An hour past the clock's epoch, so a default-constructed Instant is never equal to a time the
// tests pass in.
const Instant t0 = Instant{} + 1h;

// Everything `bytes` decodes to once no more input comes.
std::vector<Event> decode(std::string_view bytes) {
  // Each call uses a fresh decoder, so no pending bytes or dropped-paste state can carry over from
  // another case.
  InputDecoder decoder;
  std::vector<Event> out;
  decoder.feed(bytes, t0, out);
  // One second is well past the 20 ms escape grace, so a pending ESC or bare introducer comes out
  // here as a key.
  decoder.expire(t0 + 1s, out);
  // An unfinished paste would fail here: after its quiet second it is dropped, but the decoder
  // stays busy waiting for the end marker. Inputs given to this helper must therefore be complete
  // or settle within the second.
  EXPECT_TRUE(decoder.idle());
  return out;
}

// The same, fed in the given pieces with no pause between them.
std::vector<Event> decode_pieces(const std::vector<std::string_view>& pieces) {
  InputDecoder decoder;
  std::vector<Event> out;
  // All pieces carry the same time, so no deadline can pass between them and a split alone must
  // not change the result.
  for (std::string_view piece : pieces) decoder.feed(piece, t0, out);
  decoder.expire(t0 + 1s, out);
  return out;
}

// Joins the readable forms with " | ", and gives an empty string for no events. A paste is
// described by its byte count only, so equal descriptions do not prove equal paste text; compare
// the events themselves for that.
std::string describe_all(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    if (!out.empty()) out += " | ";
    out += describe(e);
  }
  return out;
}

KeyEvent key(Key k, Modifiers mods = modifiers::none, KeyState state = key_state::none) {
  return key_press(KeyCode::of(k), mods, state);
}
KeyEvent ch(char32_t c, Modifiers mods = modifiers::none, KeyState state = key_state::none) {
  return key_press(KeyCode::character(c), mods, state);
}
KeyEvent fn(uint32_t n, Modifiers mods = modifiers::none) {
  return key_press(KeyCode::function(n), mods);
}
// Works on its own copy of the event, so calls can be nested around key(), ch() and fn().
KeyEvent kind(KeyEvent k, KeyKind kd) {
  k.kind = kd;
  return k;
}

struct Case {
  std::string name;
  // A std::string can hold a zero byte, but one built from a plain literal stops at the first
  // zero. The NUL case therefore passes its length explicitly.
  std::string bytes;
  std::vector<Event> expected;
};

const Modifiers shift = modifiers::shift;
const Modifiers alt = modifiers::alt;
const Modifiers ctrl = modifiers::control;
const KeyState keypad = key_state::keypad;

// The second CSI parameter is one more than a bit set: shift 1, alt 2, control 4, caps lock 64,
// num lock 128. So 5 is control, 8 is 1 + 7 for all three modifiers, 65 is caps lock and 129 is
// num lock. A number after a colon there is the kind: 1 press, 2 repeat, 3 release. In "49:33;2u"
// the colon belongs to the key instead and gives the shifted character, '!' for '1'.
// SameEventsWhateverTheSplit joins these cases, so a new one that settles only on expiry must be
// added to its skip condition.
std::vector<Case> key_cases() {
  return {
      {"ascii", "aZ 9~", {ch('a'), ch('Z'), ch(' '), ch('9'), ch('~')}},
      {"two-byte utf8", "\xC3\xA9", {ch(U'é')}},
      {"three-byte utf8", "\xE2\x82\xAC", {ch(U'€')}},
      {"four-byte utf8 (private use)", "\xF3\xB0\x80\x81", {ch(U'\U000F0001')}},
      {"CR and LF", "\r\n", {key(Key::Enter), key(Key::Enter)}},
      {"HT", "\t", {key(Key::Tab)}},
      {"DEL and BS", std::string("\x7F\x08"), {key(Key::Backspace), key(Key::Backspace)}},
      {"NUL", std::string("\0", 1), {key(Key::Null)}},
      {"Ctrl letters",
       "\x01\x03\x12\x1A",
       {ch('a', ctrl), ch('c', ctrl), ch('r', ctrl), ch('z', ctrl)}},
      {"Ctrl punctuation",
       "\x1C\x1D\x1E\x1F",
       {ch('\\', ctrl), ch(']', ctrl), ch('^', ctrl), ch('_', ctrl)}},
      {"lone ESC", "\x1B", {key(Key::Esc)}},
      {"two ESC", "\x1B\x1B", {key(Key::Esc), key(Key::Esc)}},
      {"Alt letter", "\x1Bx", {ch('x', alt)}},
      {"Alt utf8", "\x1B\xC3\xA9", {ch(U'é', alt)}},
      {"Alt Enter", "\x1B\r", {key(Key::Enter, alt)}},
      {"Alt Ctrl-a", "\x1B\x01", {ch('a', ctrl | alt)}},
      {"ESC [ alone is Alt [", "\x1B[", {ch('[', alt)}},
      {"ESC O alone is Alt O", "\x1BO", {ch('O', alt)}},
      {"ESC ] alone is Alt ]", "\x1B]", {ch(']', alt)}},
      {"cursor keys",
       "\x1B[A\x1B[B\x1B[C\x1B[D",
       {key(Key::Up), key(Key::Down), key(Key::Right), key(Key::Left)}},
      {"SS3 cursor keys",
       "\x1BOA\x1BOD\x1BOH\x1BOF",
       {key(Key::Up), key(Key::Left), key(Key::Home), key(Key::End)}},
      {"modified cursor keys",
       "\x1B[1;5A\x1B[1;2D\x1B[1;3C\x1B[1;8B",
       {key(Key::Up, ctrl), key(Key::Left, shift), key(Key::Right, alt),
        key(Key::Down, shift | alt | ctrl)}},
      {"Home and End",
       "\x1B[H\x1B[F\x1B[1~\x1B[4~\x1B[7~\x1B[8~",
       {key(Key::Home), key(Key::End), key(Key::Home), key(Key::End), key(Key::Home),
        key(Key::End)}},
      {"Insert, Delete, PageUp, PageDown",
       "\x1B[2~\x1B[3~\x1B[5~\x1B[6~",
       {key(Key::Insert), key(Key::Delete), key(Key::PageUp), key(Key::PageDown)}},
      {"modified tilde keys",
       "\x1B[3;5~\x1B[5;2~",
       {key(Key::Delete, ctrl), key(Key::PageUp, shift)}},
      {"F1-F4 in SS3 and CSI",
       "\x1BOP\x1BOQ\x1BOR\x1BOS\x1B[1;5P\x1B[S",
       {fn(1), fn(2), fn(3), fn(4), fn(1, ctrl), fn(4)}},
      {"F5-F12",
       "\x1B[15~\x1B[17~\x1B[18~\x1B[19~\x1B[20~\x1B[21~\x1B[23~\x1B[24~",
       {fn(5), fn(6), fn(7), fn(8), fn(9), fn(10), fn(11), fn(12)}},
      {"F1-F4 in the VT220 numbering", "\x1B[11~\x1B[14;2~", {fn(1), fn(4, shift)}},
      {"Linux console F1 and F5", "\x1B[[A\x1B[[E", {fn(1), fn(5)}},
      {"SS3 modifier forms", "\x1BO5A\x1BO1;2P", {key(Key::Up, ctrl), fn(1, shift)}},
      {"BackTab", "\x1B[Z", {key(Key::BackTab, shift)}},
      {"application keypad",
       "\x1BOk\x1BOm\x1BOp\x1BOy\x1BOj\x1BOo\x1BOn\x1BOl\x1BOX\x1BOM",
       {ch('+', {}, keypad), ch('-', {}, keypad), ch('0', {}, keypad), ch('9', {}, keypad),
        ch('*', {}, keypad), ch('/', {}, keypad), ch('.', {}, keypad), ch(',', {}, keypad),
        ch('=', {}, keypad), key(Key::Enter, {}, keypad)}},
      {"keyboard protocol: functional keys",
       "\x1B[27u\x1B[13u\x1B[9u\x1B[127u\x1B[9;2u",
       {key(Key::Esc), key(Key::Enter), key(Key::Tab), key(Key::Backspace),
        key(Key::BackTab, shift)}},
      {"keyboard protocol: characters",
       "\x1B[99;5u\x1B[97;3u\x1B[233u",
       {ch('c', ctrl), ch('a', alt), ch(U'é')}},
      {"keyboard protocol: shift gives the shifted character",
       "\x1B[97;6u\x1B[49:33;2u",
       {ch('A', shift | ctrl), ch('!', shift)}},
      {"keyboard protocol: kinds",
       "\x1B[97;1:1u\x1B[97;1:2u\x1B[97;1:3u\x1B[27;1:3u",
       {ch('a'), kind(ch('a'), KeyKind::Repeat), kind(ch('a'), KeyKind::Release),
        kind(key(Key::Esc), KeyKind::Release)}},
      {"kinds on legacy forms",
       "\x1B[1;1:2A\x1B[3;5:3~",
       {kind(key(Key::Up), KeyKind::Repeat), kind(key(Key::Delete, ctrl), KeyKind::Release)}},
      {"keyboard protocol: keypad",
       "\x1B[57413u\x1B[57412u\x1B[57399u\x1B[57414u\x1B[57417u",
       {ch('+', {}, keypad), ch('-', {}, keypad), ch('0', {}, keypad), key(Key::Enter, {}, keypad),
        key(Key::Left, {}, keypad)}},
      {"keyboard protocol: lock states",
       "\x1B[97;65u\x1B[57400;129u",
       {ch('a', {}, key_state::caps_lock), ch('1', {}, keypad | key_state::num_lock)}},
      {"keyboard protocol: F13 and unknown functional",
       "\x1B[57376u\x1B[57999u\x1B[57441u",
       {fn(13), key_press(KeyCode{Key::Modifier, 57441})}},
      {"keyboard protocol: surrogate and out-of-range codes dropped",
       "\x1B[55296u\x1B[1114112ux",
       {ch('x')}},
  };
}

TEST(InputDecoder, DecodesEveryKeyForm) {
  for (const Case& c : key_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_all(decode(c.bytes)), describe_all(c.expected));
    // Compared a second time as values, because the descriptions above serve readable failures
    // while this also covers what they leave out.
    EXPECT_EQ(decode(c.bytes), c.expected);
  }
}

std::vector<Case> other_cases() {
  // SGR reports count cells from 1 and events from 0, so "0;10;5" is column 9, row 4. The final
  // letter tells press (M) from release (m), which lets the release still name its button.
  MouseEvent left_down{MouseKind::Down, MouseButton::Left, 9, 4, {}};
  MouseEvent left_up{MouseKind::Up, MouseButton::Left, 9, 4, {}};
  // Button code 50 is 32 + 16 + 2: motion, control and the right button.
  MouseEvent right_drag{MouseKind::Drag, MouseButton::Right, 0, 0, modifiers::control};
  // Button code 69 is 64 + 4 + 1: the wheel, shift and the downward direction. Column 120 and row
  // 40 become 119 and 39.
  MouseEvent scroll{MouseKind::ScrollDown, MouseButton::None, 119, 39, modifiers::shift};
  // Button code 35 is 32 + 3: motion with no button held, which is a move and not a drag.
  MouseEvent moved{MouseKind::Moved, MouseButton::None, 1, 2, {}};
  // The X10 form sends one byte per value, the button offset by 32 and the one-based position by
  // 32 as well. '!' is 33, so the button is 1 (middle) and the column 0; '"' is 34, so the row is
  // 1.
  MouseEvent x10_down{MouseKind::Down, MouseButton::Middle, 0, 1, {}};
  // '#' is 35, and 35 - 32 = 3 means a release that does not say which button, hence None. Byte
  // 0xE9 is 233 and gives column 200: position bytes above 0x7F must be taken raw and not as the
  // start of a UTF-8 character.
  MouseEvent x10_up{MouseKind::Up, MouseButton::None, 200, 1, {}};
  return {
      {"focus", "\x1B[I\x1B[O", {FocusEvent{true}, FocusEvent{false}}},
      {"SGR mouse",
       "\x1B[<0;10;5M\x1B[<0;10;5m\x1B[<50;1;1M\x1B[<69;120;40M\x1B[<35;2;3M",
       {left_down, left_up, right_drag, scroll, moved}},
      {"X10 mouse", "\x1B[M!!\"\x1B[M#\xE9\"", {x10_down, x10_up}},
      {"pixel size reply", "\x1B[4;480;640t", {PixelSizeEvent{640, 480}}},
      {"other window reply ignored", "\x1B[8;24;80tq", {ch('q')}},
      {"paste", "\x1B[200~hello\r\nworld\x1B[201~", {PasteEvent{"hello\r\nworld"}}},
      {"empty paste", "\x1B[200~\x1B[201~", {PasteEvent{""}}},
      {"paste keeps escape bytes that are not its end",
       "\x1B[200~a\x1B[20\x1B\x1B[201x\x1B[201~b",
       {PasteEvent{"a\x1B[20\x1B\x1B[201x"}, ch('b')}},
      {"paste with invalid UTF-8",
       "\x1B[200~a\xFF\xC3(\xE2\x82\x1B[201~",
       {PasteEvent{"a\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD"}}},
      {"stray paste end ignored", "\x1B[201~x", {ch('x')}},
  };
}

TEST(InputDecoder, DecodesPastesFocusMouseAndReplies) {
  for (const Case& c : other_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_all(decode(c.bytes)), describe_all(c.expected));
    // For pastes this is the check that matters, since their description shows only a length. It
    // pins the kept CR LF, the kept escape bytes and the replacement characters. In the invalid
    // UTF-8 case 0xFF, the cut-off 0xC3 and the cut-off pair 0xE2 0x82 each become one replacement
    // character.
    EXPECT_EQ(decode(c.bytes), c.expected);
  }
}

// Reads from a terminal can end anywhere, so the events may depend only on the bytes and never on
// where a read stopped. The test tries one joined stream, the same stream byte by byte, and each
// case cut once at each inner boundary.
TEST(InputDecoder, SameEventsWhateverTheSplit) {
  std::vector<Case> cases = key_cases();
  for (Case& c : other_cases()) cases.push_back(std::move(c));
  // Everything at once, then every byte on its own.
  std::string all;
  std::vector<Event> all_expected;
  for (const Case& c : cases) {
    // Sequences that end in a lone ESC or a bare introducer only settle on
    // expiry; joined to the next case they would read differently.
    if (c.bytes.back() == '\x1B' || c.bytes == "\x1B[" || c.bytes == "\x1BO" ||
        c.bytes == "\x1B]") {
      continue;
    }
    // Joining the cases also shows that each one leaves the decoder ready for the next: a byte too
    // many or too few taken by one sequence would spoil the events after it.
    all += c.bytes;
    all_expected.insert(all_expected.end(), c.expected.begin(), c.expected.end());
  }
  EXPECT_EQ(describe_all(decode(all)), describe_all(all_expected));
  std::vector<std::string_view> bytes;
  // The views point into `all`, so it must not be changed or moved while `bytes` is in use.
  for (size_t i = 0; i < all.size(); ++i) bytes.push_back(std::string_view(all).substr(i, 1));
  EXPECT_EQ(describe_all(decode_pieces(bytes)), describe_all(all_expected));

  // Each case split in two at every boundary.
  for (const Case& c : cases) {
    // Starting at 1 and stopping before the size keeps both pieces non-empty; a one-byte case has
    // no cut and is passed over. The cases skipped above do take part here, because each is
    // decoded alone and settled by the expiry in decode_pieces.
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      SCOPED_TRACE(c.name + " cut at " + std::to_string(cut));
      const std::string_view b = c.bytes;
      EXPECT_EQ(decode_pieces({b.substr(0, cut), b.substr(cut)}), c.expected);
    }
  }
}

// One replacement character stands for the longest prefix that could still have become a valid
// character, and a byte that cannot continue it is looked at afresh. So 0xE2 0x82 before 'z' gives
// one, while 0xED 0xA0 0x80 gives three: 0xA0 may not follow 0xED, and the two bytes left are lone
// continuations. The byte that breaks a character is not lost either, as with the ESC that goes on
// to form the Up key.
TEST(InputDecoder, InvalidUtf8BecomesReplacementCharacters) {
  const KeyEvent r = ch(0xFFFD);
  const std::vector<Case> cases = {
      {"lone continuation", "\x80", {r}},
      {"overlong lead bytes", "\xC0\xAF\xC1\xBF", {r, r, r, r}},
      {"bytes never valid", "\xF5\xFF", {r, r}},
      {"cut-off character then ASCII", "\xE2\x82z", {r, ch('z')}},
      {"surrogate", "\xED\xA0\x80", {r, r, r}},
      {"overlong three-byte", "\xE0\x80\x80", {r, r, r}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {r, r, r, r}},
      {"cut-off character then ESC", "\xC3\x1B[A", {r, key(Key::Up)}},
      {"valid after invalid", "\xFF\xC3\xA9", {r, ch(U'é')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_all(decode(c.bytes)), describe_all(c.expected));
  }
}

// The 'q' after each sequence is the probe. If the sequence ended too early, its remaining bytes
// would show up as extra keys; if it ended too late, the 'q' would be missing. In "\x1B[1 qq" the
// first 'q' is the final byte and only the second is a key. A control byte or ESC inside a CSI
// abandons it and then counts for itself, giving Enter or the start of the Down key.
TEST(InputDecoder, UnknownAndOverlongSequencesLeakNothing) {
  // Far more digits than an integer type can hold and a very long run without a final byte. The
  // sequence must still be read up to its final letter, then yield nothing.
  const std::string huge_params(5000, '1');
  const std::vector<Case> cases = {
      {"unknown CSI final", "\x1B[5yq", {ch('q')}},
      {"private replies", "\x1B[?1u\x1B[?62;22c\x1B[>1;2cq", {ch('q')}},
      {"intermediate bytes", "\x1B[1 qq", {ch('q')}},
      {"unknown tilde number", "\x1B[99~q", {ch('q')}},
      {"unknown SS3", "\x1BOzq", {ch('q')}},
      {"OSC ended by BEL", "\x1B]11;rgb:0000/0000/0000\x07q", {ch('q')}},
      {"OSC ended by ST", "\x1B]52;c;aGVsbG8=\x1B\\q", {ch('q')}},
      {"DCS", "\x1BP1$r0m\x1B\\q", {ch('q')}},
      {"APC", "\x1B_Gi=1;OK\x1B\\q", {ch('q')}},
      {"over-long CSI", "\x1B[" + huge_params + "Aq", {ch('q')}},
      {"over-long parameters of a known key", "\x1B[1;" + huge_params + "uq", {ch('q')}},
      {"urxvt mouse", "\x1B[32;10;5Mq", {ch('q')}},
      {"bad SGR mouse", "\x1B[<1;2Mq", {ch('q')}},
      {"CSI cut by a control", "\x1B[1;5\rq", {key(Key::Enter), ch('q')}},
      {"CSI cut by ESC", "\x1B[1;5\x1B[Bq", {key(Key::Down), ch('q')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe_all(decode(c.bytes)), describe_all(c.expected));
  }
}

TEST(InputDecoder, LoneEscWaitsForItsGraceOnly) {
  InputDecoder decoder;
  std::vector<Event> out;
  decoder.feed("\x1B", t0, out);
  EXPECT_TRUE(out.empty());
  // Fatal on mismatch, because the exact 19 ms and 20 ms steps below rest on this deadline.
  ASSERT_EQ(decoder.deadline(), t0 + InputDecoder::kEscapeGrace);
  decoder.expire(t0 + 19ms, out);
  EXPECT_TRUE(out.empty());
  // The deadline is inclusive: at exactly 20 ms the ESC is settled as a key, one millisecond
  // earlier it is not.
  decoder.expire(t0 + 20ms, out);
  EXPECT_EQ(out, std::vector<Event>{key(Key::Esc)});
  EXPECT_EQ(decoder.deadline(), std::nullopt);

  // The rest of a sequence arriving within the grace joins it, and each read
  // moves the deadline on.
  out.clear();
  decoder.feed("\x1B[1;", t0, out);
  decoder.feed("5", t0 + 15ms, out);
  EXPECT_EQ(decoder.deadline(), t0 + 35ms);
  // 30 ms is past the first deadline of 20 ms but before the moved one of 35 ms, so this must
  // leave the pending sequence alone for the 'A' to complete.
  decoder.expire(t0 + 30ms, out);
  decoder.feed("A", t0 + 30ms, out);
  EXPECT_EQ(out, std::vector<Event>{key(Key::Up, ctrl)});

  // An unfinished longer sequence is dropped on expiry.
  out.clear();
  decoder.feed("\x1B[1;5", t0, out);
  // Unlike a bare "ESC [", which expires as Alt [, a sequence that already has parameters yields
  // no key at all. The 'A' that follows is then ordinary text and not the end of Ctrl+Up.
  decoder.expire(t0 + 1s, out);
  decoder.feed("A", t0 + 1s, out);
  EXPECT_EQ(out, std::vector<Event>{ch('A')});
}

// Half a character has no second reading the way a lone ESC does, so there is nothing to settle by
// time. The two bytes are kept even across an hour, and the third completes the euro sign.
TEST(InputDecoder, TextWaitsForItsBytesWithoutDeadline) {
  InputDecoder decoder;
  std::vector<Event> out;
  decoder.feed("\xE2\x82", t0, out);
  EXPECT_EQ(decoder.deadline(), std::nullopt);
  decoder.expire(t0 + 1h, out);
  decoder.feed("\xAC", t0 + 1h, out);
  EXPECT_EQ(out, std::vector<Event>{ch(U'€')});
}

TEST(InputDecoder, APasteWaitsForItsEndWhileBytesKeepComing) {
  // Each read moves the quiet deadline on, so a slow paste stays whole.
  InputDecoder decoder;
  std::vector<Event> out;
  // The read ends four bytes into the end marker, which then arrives over three reads. Those bytes
  // must be held back until the marker is complete or broken, or they would end up in the pasted
  // text.
  decoder.feed("\x1B[200~abc\x1B[20", t0, out);
  EXPECT_EQ(decoder.deadline(), t0 + InputDecoder::kPasteQuiet);
  decoder.expire(t0 + 999ms, out);
  decoder.feed("1", t0 + 999ms, out);
  EXPECT_EQ(decoder.deadline(), t0 + 999ms + InputDecoder::kPasteQuiet);
  // The deadline is now 999 + 1000 = 1999 ms, so 1900 ms is still in time although it is well past
  // the first one.
  decoder.expire(t0 + 1900ms, out);
  decoder.feed("~q", t0 + 1900ms, out);
  EXPECT_EQ(out, (std::vector<Event>{PasteEvent{"abc"}, ch('q')}));
  EXPECT_EQ(decoder.deadline(), std::nullopt);
}

TEST(InputDecoder, AnUnfinishedPasteIsDroppedAfterItsQuietTime) {
  // A paste cut short, or a stray start marker, must not take every later key
  // as its text: after a quiet second it is dropped. What still comes up to
  // its end marker is the rest of that paste and discarded; when nothing comes
  // for the longer quiet time the end marker is taken as lost and keys work
  // again.
  struct Reads {
    std::string name;
    std::vector<std::string_view> reads;  // 400 ms apart
  };
  // The third case sends keys after a start marker: neither the ESC, followed by a 400 ms gap, nor
  // the Ctrl-C byte may come out as a key while the paste is open.
  const std::vector<Reads> cases = {
      {"cut short", {"\x1B[200~/home/me/pic"}},
      {"cut inside the end marker", {"\x1B[200~/home/me/pic.png\x1B[20"}},
      {"stray start then keys", {"\x1B[200~", "q", "\x1B", "\x03"}},
      {"empty", {"\x1B[200~"}},
  };
  for (const Reads& c : cases) {
    SCOPED_TRACE(c.name);
    InputDecoder decoder;
    std::vector<Event> out;
    Instant at = t0;
    for (std::string_view read : c.reads) {
      decoder.feed(read, at, out);
      at += 400ms;
    }
    // The loop steps the time once more after the final read, so that step is taken back. With
    // four reads the last one is at t0 + 1200 ms.
    const Instant last = at - 400ms;
    EXPECT_EQ(decoder.deadline(), last + InputDecoder::kPasteQuiet);
    decoder.expire(last + InputDecoder::kPasteQuiet - 1ms, out);
    EXPECT_FALSE(decoder.idle());
    decoder.expire(last + InputDecoder::kPasteQuiet, out);
    EXPECT_FALSE(decoder.idle()) << "dropped, and waiting for its end marker";
    // The longer quiet time counts from the last read and not from the moment of the drop, so both
    // deadlines share one starting point.
    EXPECT_EQ(decoder.deadline(), last + InputDecoder::kDroppedPasteQuiet);
    EXPECT_EQ(describe_all(out), "");

    {
      SCOPED_TRACE("its rest comes");
      // Copying the decoder gives each branch its own start from the same dropped state. The
      // copies must share nothing, or feeding one would disturb the next.
      InputDecoder rest = decoder;
      std::vector<Event> rest_out;
      // The end marker is still tracked across reads while text is being discarded. In the case
      // cut inside its marker, the earlier partial match has to be given up at 'q' and a new one
      // begun at the ESC.
      rest.feed("q2\x1B[20", last + 2s, rest_out);
      EXPECT_EQ(rest.deadline(), last + 2s + InputDecoder::kDroppedPasteQuiet);
      rest.feed("1~q", last + 2s, rest_out);
      EXPECT_TRUE(rest.idle());
      EXPECT_EQ(rest_out, std::vector<Event>{ch('q')});
    }
    {
      SCOPED_TRACE("nothing more comes");
      InputDecoder lost = decoder;
      std::vector<Event> lost_out;
      lost.expire(last + InputDecoder::kDroppedPasteQuiet - 1ms, lost_out);
      EXPECT_FALSE(lost.idle());
      lost.expire(last + InputDecoder::kDroppedPasteQuiet, lost_out);
      EXPECT_TRUE(lost.idle());
      EXPECT_EQ(lost.deadline(), std::nullopt);
      // By now the wait is over, so 'q' is a key again, and the late end marker is ignored like
      // any stray one.
      lost.feed("q\x1B[201~", last + 6s, lost_out);
      lost.expire(last + 7s, lost_out);
      EXPECT_EQ(lost_out, std::vector<Event>{ch('q')});
    }
    {
      SCOPED_TRACE("first looked at after both quiet times");
      InputDecoder late;
      std::vector<Event> late_out;
      for (size_t i = 0; i < c.reads.size(); ++i) {
        late.feed(c.reads[i], t0 + 400ms * static_cast<int>(i), late_out);
      }
      // One expire() call, made at the later deadline, has to go through both stages: drop the
      // paste, then give up on its end marker. A caller that was held up need not call once per
      // deadline.
      late.expire(last + InputDecoder::kDroppedPasteQuiet, late_out);
      EXPECT_TRUE(late.idle());
      EXPECT_EQ(describe_all(late_out), "");
    }
  }
}

// A paste stalled on a slow link: the terminal's reads as they come, each
// preceded by the settling of every deadline that passed before it (as the
// terminal does when its wait for input times out). No byte of a dropped
// paste becomes a key, and the edges of both quiet times are exact.
TEST(InputDecoder, TheRestOfADroppedPasteIsNeverKeys) {
  struct Read {
    // Offset from t0, not from the previous read.
    std::chrono::milliseconds at;
    std::string_view bytes;
  };
  struct Stall {
    std::string name;
    std::vector<Read> reads;
    std::vector<Event> expected;
  };
  // The times sit on the edges. With reads at 0, 1500, 6499 and 11498 ms, the paste is dropped at
  // 1000, and the deadline then moves from 5000 to 6500 and to 11499, so each read comes a
  // millisecond early and is still discarded. Without an end marker, reads at 4999 and 9998 move
  // it to 9999 and 14998; the 'e' at exactly 14998 finds it expired and becomes a key.
  const std::vector<Stall> cases = {
      {"stalled 2.5 s, then its rest and a key",
       {{0ms, "\x1B[200~/home/someone/pictures/"}, {2500ms, "quiz/q.png\x1B[201~"}, {2500ms, "q"}},
       {ch('q')}},
      {"digits and Esc in the rest",
       {{0ms, "\x1B[200~/home/someone/"}, {2500ms, "2024/12\x1B/q.png\x1B[201~1"}},
       {ch('1')}},
      {"the rest in reads each within the longer quiet",
       {{0ms, "\x1B[200~/a"},
        {1500ms, "/b"},
        {6499ms, "/q"},
        {11498ms, "q\x1B[201~"},
        {11498ms, "2"}},
       {ch('2')}},
      {"the end marker split across the stall",
       {{0ms, "\x1B[200~/a.png\x1B[2"}, {3000ms, "01~q"}},
       {ch('q')}},
      {"a start marker in the rest is discarded too",
       {{0ms, "\x1B[200~/a"}, {2000ms, "\x1B[200~q\x1B[201~"}, {2000ms, "1"}},
       {ch('1')}},
      {"whole just before its quiet second",
       {{0ms, "\x1B[200~/a"}, {999ms, "/b.png\x1B[201~q"}},
       {PasteEvent{"/a/b.png"}, ch('q')}},
      {"rest at its quiet second", {{0ms, "\x1B[200~/a"}, {1000ms, "/b.png\x1B[201~q"}}, {ch('q')}},
      {"no end marker: a key just before the longer quiet is swallowed",
       {{0ms, "\x1B[200~/a"}, {4999ms, "q"}, {9998ms, "w"}, {14998ms, "e"}},
       {ch('e')}},
      {"no end marker: a key at the longer quiet",
       {{0ms, "\x1B[200~/a"}, {5000ms, "q"}},
       {ch('q')}},
  };
  for (const Stall& c : cases) {
    SCOPED_TRACE(c.name);
    InputDecoder decoder;
    std::vector<Event> out;
    for (const Read& read : c.reads) {
      const Instant at = t0 + read.at;
      // A loop and not a single check, because settling one deadline can set another: a read at
      // 5000 ms must first pass the drop at 1000 and then the end of the longer quiet at 5000. It
      // ends only if expire() at the due time clears the deadline or moves it later.
      while (const auto due = decoder.deadline()) {
        // A deadline equal to the read's time is settled before the read is fed. This is why bytes
        // at exactly 1000 ms no longer belong to the paste.
        if (*due > at) break;
        decoder.expire(*due, out);
      }
      decoder.feed(read.bytes, at, out);
    }
    EXPECT_TRUE(decoder.idle());
    EXPECT_EQ(describe_all(out), describe_all(c.expected));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(InputDecoder, APastePastTheCapIsReadToItsEndAndDropped) {
  // The cap bounds what one paste can hold; the rest of a longer paste is
  // still read up to its end marker, never taken as keys.
  const std::string chunk(1 << 20, 'a');
  // The cap is inclusive: a paste of exactly that size is delivered whole, and one more byte drops
  // it entirely; it is not cut short.
  for (const size_t size : {InputDecoder::kMaxPasteBytes, InputDecoder::kMaxPasteBytes + 1}) {
    SCOPED_TRACE(size);
    InputDecoder decoder;
    std::vector<Event> out;
    decoder.feed("\x1B[200~", t0, out);
    for (size_t fed = 0; fed < size; fed += chunk.size()) {
      // The last piece is cut to what is left, so the total is exact to the byte even when the
      // size is not a multiple of the chunk.
      decoder.feed(std::string_view(chunk).substr(0, std::min(chunk.size(), size - fed)), t0, out);
    }
    const bool kept = size == InputDecoder::kMaxPasteBytes;
    Instant end_at = t0;
    if (!kept) {
      // Dropped at the cap: a stall past the quiet second does not make its
      // rest keys.
      decoder.expire(t0 + 2s, out);
      EXPECT_FALSE(decoder.idle());
      // Two seconds is past the ordinary quiet time but within the longer one, and expire() must
      // not move the deadline, which still counts from the last read at t0.
      EXPECT_EQ(decoder.deadline(), t0 + InputDecoder::kDroppedPasteQuiet);
      end_at = t0 + 2s;
      decoder.feed("q", end_at, out);
    }
    decoder.feed("\x1B[201~x", end_at, out);
    // Fatal on mismatch, since the checks below index into `out` and take its last element.
    ASSERT_EQ(out.size(), kept ? 2u : 1u);
    if (kept) {
      ASSERT_TRUE(std::holds_alternative<PasteEvent>(out[0]));
      EXPECT_EQ(std::get<PasteEvent>(out[0]).text.size(), size);
    }
    EXPECT_EQ(out.back(), Event(ch('x')));
    EXPECT_TRUE(decoder.idle());
  }
}

TEST(InputDecoder, MegabytePasteInSmallReads) {
  std::string text;
  for (int i = 0; text.size() < (1 << 20); ++i) {
    // Each line holds a near miss of the end marker, "ESC [20" followed by '.', so a partial match
    // is begun and given back thousands of times. The two-byte characters get split between small
    // reads, and the running number makes lost, repeated or swapped pieces visible.
    text += "/home/user/pictures/\xC3\xA9t\xC3\xA9 " + std::to_string(i) + "\x1B[20.png\r";
  }
  const std::string stream = "x\x1B[200~" + text + "\x1B[201~y";
  // One byte splits every sequence, seven shifts the cut through the repeating text, and 4096 puts
  // many lines into a single read.
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(chunk);
    InputDecoder decoder;
    std::vector<Event> out;
    for (size_t i = 0; i < stream.size(); i += chunk) {
      decoder.feed(std::string_view(stream).substr(i, chunk), t0, out);
    }
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], Event(ch('x')));
    ASSERT_TRUE(std::holds_alternative<PasteEvent>(out[1]));
    // A plain truth check, because EXPECT_EQ would print both megabyte strings on failure.
    EXPECT_TRUE(std::get<PasteEvent>(out[1]).text == text);
    EXPECT_EQ(out[2], Event(ch('y')));
  }
}

// Fixes the exact text, which describe_all relies on throughout these tests. Flags are printed in
// a set order whatever the order they were combined in: control | alt reads "Alt+Control". Control
// characters and the quote itself appear as U+ numbers so that the quoted form stays unambiguous,
// while other characters such as 'é' are shown as they are.
TEST(KeyEvent, DebugForms) {
  struct Form {
    KeyEvent key;
    std::string text;
  };
  const std::vector<Form> forms = {
      {ch('q'), "code=Char('q') modifiers=none kind=press state=none"},
      {ch('c', ctrl | alt), "code=Char('c') modifiers=Alt+Control kind=press state=none"},
      {ch('+', {}, keypad), "code=Char('+') modifiers=none kind=press state=Keypad"},
      {ch(0x1B), "code=Char(U+001B) modifiers=none kind=press state=none"},
      {ch('\''), "code=Char(U+0027) modifiers=none kind=press state=none"},
      {ch(U'é'), "code=Char('é') modifiers=none kind=press state=none"},
      {kind(fn(5, shift), KeyKind::Release), "code=F5 modifiers=Shift kind=release state=none"},
      {kind(key(Key::PageDown), KeyKind::Repeat),
       "code=PageDown modifiers=none kind=repeat state=none"},
      {ch('1', {}, keypad | key_state::num_lock | key_state::caps_lock),
       "code=Char('1') modifiers=none kind=press state=Keypad+CapsLock+NumLock"},
      {key_press(KeyCode{Key::Media, 57428}),
       "code=Media(57428) modifiers=none kind=press state=none"},
  };
  for (const Form& f : forms) EXPECT_EQ(describe(f.key), f.text);

  EXPECT_EQ(describe(Event(PasteEvent{"abc"})), "Paste(3 bytes)");
  EXPECT_EQ(describe(Event(FocusEvent{true})), "FocusGained");
  EXPECT_EQ(describe(Event(ResizeEvent{80, 24})), "Resize(80x24)");
  EXPECT_EQ(describe(Event(PixelSizeEvent{640, 480})), "PixelSize(640x480)");
  EXPECT_EQ(describe(Event(MouseEvent{MouseKind::Down, MouseButton::Left, 3, 4, shift})),
            "Mouse(Down Left 3,4 Shift)");
}

}  // namespace
}  // namespace tallowick::term
