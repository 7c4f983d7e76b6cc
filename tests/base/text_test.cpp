/*
 * Covers the text helpers: replacing control characters for terminals, decoding broken UTF-8,
 * ASCII case, quoting and code point names. The tests share no state; most run a table of inputs,
 * and the expected bytes are written as hex escapes so that the source's encoding plays no part.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowick {
namespace {

TEST(TerminalSafeText, ReplacesEveryControlCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string name;
    std::string text;
    bool keep_layout;
    std::string want;
  };
  // With keep_layout, newline and tab pass; without it they are replaced like other controls.
  // U+0085 is replaced, but U+00A0, just past the C1 range, stays. Some literals are split because
  // a hex escape takes every hex digit after it: \x7f followed directly by b would be read as one
  // number. The explicit length 7 keeps the NUL inside the string.
  const Case cases[] = {
      {"plain text and other scripts", "Demo \xC3\xA9\xE2\x9C\x93", true,
       "Demo \xC3\xA9\xE2\x9C\x93"},
      {"escape sequences", "a\x1b[31mb\x1b]0;title\x07", true,
       "a" + r + "[31mb" + r + "]0;title" + r},
      {"carriage return, backspace, NUL", std::string("a\rb\bc\0d", 7), true,
       "a" + r + "b" + r + "c" + r + "d"},
      {"DEL and C1 (CSI, NEL)",
       "a\x7f"
       "b\xC2\x9B"
       "c\xC2\x85"
       "d\xC2\xA0",
       true, "a" + r + "b" + r + "c" + r + "d\xC2\xA0"},
      {"layout kept", "line\n\tindented\n", true, "line\n\tindented\n"},
      {"layout replaced in a single value", "a\nb\tc", false, "a" + r + "b" + r + "c"},
      {"malformed UTF-8 passes", "a\xC2", true, "a\xC2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_safe_text(c.text, c.keep_layout), c.want);
  }
}

TEST(LossyUtf8, EachBrokenOffSequenceBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string text;
  };
  // A broken sequence gives one replacement for the part that was valid so far: E2 82 is a good
  // start and yields one. After ED the byte A0 is not allowed, so ED, A0 and 80 yield one each.
  const std::vector<Case> cases = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"bad\xE2\x82-\xFF.ttf", "bad" + r + "-" + r + ".ttf"},  // truncated, stray
      {"\xF0\x9F\x98", r},                                     // cut off at the end
      {"\xC0\x80", r + r},                                     // never a lead byte
      {"\xE0\x80\x80", r + r + r},                             // overlong
      {"\xED\xA0\x80", r + r + r},                             // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                     // above U+10FFFF
      {"\x80\x80"
       "a",
       r + r + "a"},  // lone continuations
      {"\xff\xfe", r + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lossy_utf8(c.bytes), c.text);
    // Decoding the raw bytes directly has to agree with decoding the repaired text.
    EXPECT_EQ(lossy_utf8_code_points(c.bytes), lossy_utf8_code_points(c.text));
    EXPECT_TRUE(utf8_valid(lossy_utf8(c.bytes)));
  }
  // C3 cuts off E2 82 but begins a character itself, so it must not be swallowed with the broken
  // part.
  EXPECT_EQ(lossy_utf8_code_points("a\xE2\x82\xC3\xA9"), U"a\uFFFD\u00E9");
}

TEST(Utf8Valid, FindsTheFirstBadByteAfterLongAsciiRuns) {
  const std::string ascii(37, 'x');
  EXPECT_EQ(utf8_invalid_offset(ascii), std::nullopt);
  // The offset counts bytes: 37 + 2 + 37 = 76. As 37 is no multiple of 8, the run also ends off a
  // word boundary.
  EXPECT_EQ(utf8_invalid_offset(ascii + "\xC3\xA9" + ascii + "\xFF"), 2 * 37 + 2);
  // The offset is that of the lead byte ED at 8, not of A0, which makes the sequence invalid.
  EXPECT_EQ(utf8_invalid_offset("abcdefgh\xED\xA0\x80"), 8u);
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("PNG.Tga-\xC3\x89Z"), "png.tga-\xC3\x89z");
  EXPECT_TRUE(ascii_iequals("LastResort", "lastresort"));
  // These are the upper and lower case of one accented letter, which count as different here.
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(ascii_iequals("off", "of"));
}

TEST(QuoteText, EachStyleEscapesItsControls) {
  // The first literal holds ten bytes, and the NUL is added separately. After it come U+0085 and
  // an accented letter.
  const std::string text =
      std::string("q\"\\\n\r\t\b\f\x01\x7F", 10) + std::string(1, '\0') + "\xC2\x85\xC3\xA9";
  struct Case {
    const char* name;
    QuoteStyle style;
    std::string quoted;
  };
  // The styles differ in DEL, NUL and U+0085: JSON leaves DEL raw, TOML escapes it, and debug is
  // the one that escapes U+0085 and shortens NUL to \0.
  const std::vector<Case> cases = {
      {"json", kJsonQuoting,
       R"("q\"\\\n\r\t\b\f\u0001)"
       "\x7F"
       R"(\u0000)"
       "\xC2\x85\xC3\xA9\""},
      {"toml", kTomlQuoting,
       R"("q\"\\\n\r\t\b\f\u0001\u007F\u0000)"
       "\xC2\x85\xC3\xA9\""},
      {"message", kMessageQuoting,
       R"("q\"\\\n\r\t\u{8}\u{c}\u{1}\u{7f}\u{0})"
       "\xC2\x85\xC3\xA9\""},
      {"debug", kDebugQuoting,
       R"("q\"\\\n\r\t\u{8}\u{c}\u{1}\u{7f}\0\u{85})"
       "\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_text(text, c.style), c.quoted);
  }
}

TEST(FormatCodepoint, PadsToFourUpperCaseDigits) {
  // Four digits are a minimum and not a limit, and values above 10FFFF are formatted without
  // complaint.
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0, "U+0000"},        {0x41, "U+0041"},       {0xE000, "U+E000"},
      {0xF0000, "U+F0000"}, {0x10FFFF, "U+10FFFF"}, {0xFFFFFFFF, "U+FFFFFFFF"}};
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(format_codepoint(value), text);
  }
}

}  // namespace
}  // namespace tallowick
