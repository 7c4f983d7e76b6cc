// Turns the bytes a terminal sends into input events.
//
// The decoder is pure and incremental: bytes may arrive split anywhere, and
// its state carries over from one read to the next. Time enters only through
// the instants the caller passes, so the one timing rule (an ESC byte on its
// own is the Esc key once no continuation followed it within a short grace)
// is testable without waiting.
//
// What it reads:
// - UTF-8 text, one key per character; invalid bytes become U+FFFD.
// - C0 controls: CR and LF are Enter, HT is Tab, DEL and BS are Backspace,
//   NUL is Null, the other control bytes are their letter with Control.
// - ESC followed by a character or control: that key with Alt.
// - CSI and SS3 keys: cursor keys, Home, End, Insert, Delete, PageUp,
//   PageDown, F1 to F20, BackTab, keypad keys, all with the xterm modifier
//   parameter; the keyboard protocol's form `CSI code;modifiers[:kind] u`,
//   with kinds press, repeat and release.
// - Bracketed paste `CSI 200~ ... CSI 201~`, gathered into one paste event
//   however many reads it spans. A paste whose end marker does not come (cut
//   short, or a stray start marker) would take every later key as its text:
//   once no byte has arrived for a quiet time, or once its text grows past a
//   cap, it is dropped without an event. Its text is never read as keys: what
//   follows a dropped paste is taken as the rest of it and discarded up to its
//   end marker. Only when the input then stays quiet for a longer time is the
//   end marker taken as lost, and keys work again.
// - Focus reports `CSI I` / `CSI O`, mouse reports (SGR and X10) and the pixel
//   size reply `CSI 4;height;width t`.
// Sequences it does not know, and sequences longer than it keeps, are consumed
// up to their final byte and dropped: none of their bytes become keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "term/event.h"

namespace tallowick::term {

class InputDecoder {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // How long an escape sequence may pause before its start is taken as keys.
  static constexpr std::chrono::milliseconds kEscapeGrace{20};
  // Parameter bytes kept of one control sequence; longer ones are skipped whole.
  static constexpr size_t kMaxSequenceBytes = 256;
  // How long a paste may pause before it is taken as unfinished and dropped.
  // A terminal sends a paste in one burst, so a second without a byte is not
  // a paste still arriving.
  static constexpr std::chrono::milliseconds kPasteQuiet{1000};
  // How long the input must stay quiet before a dropped paste whose end marker
  // has not come is taken as over, so that the bytes after it are keys again.
  // Counted from the last byte, like kPasteQuiet; a slow link that stalls a
  // paste for seconds still delivers its rest well within it.
  static constexpr std::chrono::milliseconds kDroppedPasteQuiet{5000};
  // Text kept of one paste (a drop of thousands of files stays well below).
  // A longer paste is dropped: the rest of its bytes, up to its end marker or
  // kDroppedPasteQuiet, are read and discarded, never taken as keys.
  static constexpr size_t kMaxPasteBytes = size_t{64} << 20;

  // Decodes `bytes`, read at `now`, appending every completed event to `out`.
  void feed(std::string_view bytes, Instant now, std::vector<Event>& out);
  // Once the grace of an unfinished escape sequence has run out at `now`,
  // settles it: a lone ESC is the Esc key, ESC and one more byte that key with
  // Alt, a longer unfinished sequence is dropped. An unfinished paste is
  // dropped once kPasteQuiet has run out (its later bytes are still discarded
  // up to its end marker), and taken as over once kDroppedPasteQuiet has.
  // Does nothing before that.
  void expire(Instant now, std::vector<Event>& out);
  // When expire() will settle the unfinished escape sequence or paste; none
  // when there is nothing waiting on time (text waits for its bytes).
  std::optional<Instant> deadline() const;
  // Nothing half-read.
  bool idle() const { return state_ == State::Ground; }

 private:
  enum class State : uint8_t {
    Ground,
    Utf8,
    Escape,
    Csi,
    CsiSkip,
    Ss3,
    String,
    StringEscape,
    X10Mouse,
    LinuxFunction,
    Paste,
  };

  void step(uint8_t byte, std::vector<Event>& out);
  void ground(uint8_t byte, bool alt, std::vector<Event>& out);
  void utf8(uint8_t byte, std::vector<Event>& out);
  void paste(std::string_view bytes, size_t& i, std::vector<Event>& out);
  void dispatch_csi(uint8_t final_byte, std::vector<Event>& out);
  void dispatch_ss3(uint8_t final_byte, std::vector<Event>& out);
  void dispatch_x10_mouse(std::vector<Event>& out);
  void keep_paste_text(std::string_view text);
  void finish_paste(std::vector<Event>& out);
  void drop_paste_text();
  void end_paste();
  void emit_char(char32_t c, bool alt, std::vector<Event>& out);

  State state_ = State::Ground;
  Instant last_byte_{};
  std::string sequence_;  // parameter and intermediate bytes of the current sequence
  uint8_t intro_ = 0;     // the byte after ESC that opened a string sequence
  size_t string_bytes_ = 0;

  // UTF-8 character being read.
  char32_t utf8_code_ = 0;
  uint8_t utf8_needed_ = 0;
  uint8_t utf8_lower_ = 0x80;
  uint8_t utf8_upper_ = 0xBF;
  bool utf8_alt_ = false;

  std::string paste_;
  uint8_t paste_matched_ = 0;  // bytes of the end marker seen so far
  // Dropped (quiet too long, or past kMaxPasteBytes): read on to its end
  // marker, keep nothing.
  bool paste_dropped_ = false;
};

}  // namespace tallowick::term
