/*
 * Pins down how a starting codepoint is read from text and written back, and how a name becomes a
 * slug. Tables pair each input with its value or with the whole chain of error messages, outermost
 * first. The slug checks stand apart from the codepoint ones and share no state with them.
 */
#include "project/codepoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "support/result_matchers.h"

namespace tallowick {
namespace {

// Prefixes may repeat and come in either case, but U+ goes before 0x: "U+u+0x0XF0000" loses both
// U+ and then both 0x. In "U++F0000" the second plus is the number's own sign.
TEST(Codepoint, ParseAcceptsPrefixesBlanksAndSigns) {
  const std::vector<std::pair<std::string, uint32_t>> cases = {
      {" \tu+f0000\u3000 ", 0xF0000},  // Unicode blanks around
      {"0X10ffff", 0x10FFFF},
      {"U++F0000", 0xF0000},
      {"f0000", 0xF0000},
      {"U+0", 0},
      {"U+U+F0000", 0xF0000},
      {"U+u+0x0XF0000", 0xF0000},
      {"U+0000000000F0000", 0xF0000},
      {"U+100000", 0x100000},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    const Result<uint32_t> r = parse_codepoint_start(text);
    ASSERT_OK(r);
    EXPECT_EQ(*r, value);
  }
}

// A number that cannot be read gives two messages, the outer one quoting the text without its
// outer blanks. U+100000000 is one past what 32 bits hold, so reading fails; U+110000 fits, and is
// refused afterwards with a single message.
TEST(Codepoint, ParseFailuresAreWorded) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"", {"codepoint_start cannot be empty"}},
      {" \t ", {"codepoint_start cannot be empty"}},
      {"U+", {"invalid codepoint_start: U+", "cannot parse integer from empty string"}},
      {" U+ ", {"invalid codepoint_start: U+", "cannot parse integer from empty string"}},
      {"0xU+F0000", {"invalid codepoint_start: 0xU+F0000", "invalid digit found in string"}},
      {"U+F0000 1", {"invalid codepoint_start: U+F0000 1", "invalid digit found in string"}},
      {"U+G0000", {"invalid codepoint_start: U+G0000", "invalid digit found in string"}},
      {"U+-1", {"invalid codepoint_start: U+-1", "invalid digit found in string"}},
      {"+", {"invalid codepoint_start: +", "invalid digit found in string"}},
      {"-", {"invalid codepoint_start: -", "invalid digit found in string"}},
      {"U+100000000",
       {"invalid codepoint_start: U+100000000", "number too large to fit in target type"}},
      {"U+D800", {"codepoint_start is not a valid Unicode scalar value: U+D800"}},
      {"U+DFFF", {"codepoint_start is not a valid Unicode scalar value: U+DFFF"}},
      {"U+110000", {"codepoint_start is not a valid Unicode scalar value: U+110000"}},
  };
  for (const auto& [text, chain] : cases) {
    SCOPED_TRACE(text);
    const Result<uint32_t> r = parse_codepoint_start(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().chain(), chain);
  }
}

TEST(Codepoint, FormattedTextsParseBack) {
  // The values sit on the edges of the valid ranges: 0xD7FF and 0xE000 enclose the surrogates, and
  // 0x10FFFF is the last codepoint.
  for (uint32_t value : {0u, 0x41u, 0xD7FFu, 0xE000u, 0xF0000u, 0x10FFFFu}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(parse_codepoint_start(format_codepoint(value)).value(), value);
  }
}

// ASCII letters are lowered, each run of other characters becomes one underscore, and none stays
// at either end. The result can be empty, as for "!?.,".
TEST(Slug, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Font-2", "my_font_2"},
      {"__a__", "a"},
      {"!?.,", ""},
      {"", ""},
      {"\xC3\xA9\xC3\xA8", ""},              // only non-ASCII letters
      {"\xC3\xA9n\xC3\xB1 code", "n_code"},  // é n ñ " code"
      {"A -- B __ C", "a_b_c"},
      {"ABC123", "abc123"},
  };
  for (const auto& [text, slug] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(slugify(text), slug);
    EXPECT_EQ(slugify(text).find("__"), std::string::npos);
  }
}

}  // namespace
}  // namespace tallowick
