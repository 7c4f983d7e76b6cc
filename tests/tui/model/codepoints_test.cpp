/*
 * Checks how glyph map text becomes a code point and how a glyph name finds its entry in that map.
 * Two tables drive most of it: one feeds raw text to the parser, the other pairs a small map with
 * a name and the character that should come back. Every lookup case runs through both the one-shot
 * function and GlyphCodepointResolver, which must agree. The last test works below that level, on
 * the cursor searches that return one matching key at a time.
 */
#include "tui/model/codepoints.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tallowick {
namespace {

// The accepted form is an optional upper-case "U+", then at most one more plus sign, then hex
// digits in either case with leading zeros allowed. That is why "U++41" and "+41" both read as 41
// while "u+0041", "0x41" and surrounding spaces are refused.
TEST(ParseCodepoint, AcceptsTheGlyphMapFormOnly) {
  struct Case {
    std::string text;
    std::optional<char32_t> expected;
  };
  // The limits are tested from both sides: D7FF and E000 pass, while the surrogates D800 and DFFF
  // between them fail, and 10FFFF passes where 110000 fails. U+100000000 does not fit in 32 bits;
  // wrapping would turn it into 0, which is a valid value.
  const std::vector<Case> cases = {
      {"U+41", U'A'},
      {"41", U'A'},
      {"U++41", U'A'},
      {"U+000000041", U'A'},
      {"+41", U'A'},
      {"U+F0000", U'\U000F0000'},
      {"u+f0000", std::nullopt},
      {"U+f0000", U'\U000F0000'},
      {"U+10FFFF", U'\U0010FFFF'},
      {"U+0", U'\0'},
      {"0000000000000000000000041", U'A'},
      {"u+0041", std::nullopt},
      {"0x41", std::nullopt},
      {" U+41", std::nullopt},
      {"U+41 ", std::nullopt},
      {"U+ 41", std::nullopt},
      {"U+", std::nullopt},
      {"U", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"U++", std::nullopt},
      {"U+-41", std::nullopt},
      {"U+D800", std::nullopt},
      {"U+DFFF", std::nullopt},
      {"U+D7FF", U'\uD7FF'},
      {"U+E000", U'\uE000'},
      {"U+110000", std::nullopt},
      {"U+FFFFFFFF", std::nullopt},
      {"U+100000000", std::nullopt},
      {"U+4G", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_codepoint(c.text), c.expected);
  }
}

TEST(ResolveGlyphCodepointText, ExactTileAndPathMatches) {
  struct Case {
    const char* why;
    // Map values are unparsed text, so a case can hold one that is no code point.
    GlyphMapIndex index;
    std::string name;
    // The character itself as a string, not its "U+" spelling.
    std::optional<std::string> expected;
  };
  // An exact key settles the matter, even if its value is unreadable. Otherwise a tile name is
  // compared with tile keys by grid size and position as numbers, so "+01x2" equals "1x2", and
  // other names are compared by path ending at a folder. Exactly one key must match: a.png against
  // x/a.png and y/a.png gives nothing, not the first.
  const std::vector<Case> cases = {
      {"an exact key", {{"a.png", "U+F0001"}}, "a.png", "\U000F0001"},
      {"an exact key whose value is no code point stops there",
       {{"a.png", "nope"}, {"x/a.png", "U+F0002"}},
       "a.png",
       std::nullopt},
      {"a plain name below one folder", {{"x/a.png", "U+F0003"}}, "a.png", "\U000F0003"},
      {"a longer name ending in the key", {{"x/a.png", "U+F0003"}}, "root/x/a.png", "\U000F0003"},
      {"two keys match by path",
       {{"x/a.png", "U+F0001"}, {"y/a.png", "U+F0002"}},
       "a.png",
       std::nullopt},
      {"a path match must end at a folder", {{"xa.png", "U+F0001"}}, "a.png", std::nullopt},
      {"letter case counts", {{"x/A.png", "U+F0001"}}, "a.png", std::nullopt},
      {"tile keys never match by path",
       {{"a.png#compose:1x2:0:0", "U+F0001"}},
       "a.png",
       std::nullopt},
      {"a path match whose value does not read", {{"x/a.png", "0x41"}}, "a.png", std::nullopt},
      {"a tile found through its folder",
       {{"anim/f1.png#compose:1x2:0:1", "U+F0010"}},
       "f1.png#compose:1x2:0:1",
       "\U000F0010"},
      {"a tile name with a folder the key lacks",
       {{"f1.png#compose:1x2:0:1", "U+F0010"}},
       "anim/f1.png#compose:1x2:0:1",
       "\U000F0010"},
      {"a tile written with other digits",
       {{"f.png#compose:1x2:0:1", "U+F0010"}},
       "f.png#compose:+01x2:0:1",
       "\U000F0010"},
      {"a tile at another position",
       {{"f.png#compose:1x2:0:0", "U+F0010"}},
       "f.png#compose:1x2:0:1",
       std::nullopt},
      {"a tile of another grid size",
       {{"f.png#compose:2x2:0:1", "U+F0010"}},
       "f.png#compose:1x2:0:1",
       std::nullopt},
      {"two tiles match",
       {{"a/f.png#compose:1x2:0:1", "U+F0010"}, {"b/f.png#compose:1x2:0:1", "U+F0011"}},
       "f.png#compose:1x2:0:1",
       std::nullopt},
      {"a tile name that no key names does not fall back to paths",
       {{"f.png#compose:1x2:0:1", "U+F0010"}},
       "f.png#compose:1x2:0:9",
       std::nullopt},
      {"an exact key wins also for a malformed tile name",
       {{"f.png#compose:1x2", "U+F0010"}, {"x/f.png#compose:1x2", "U+F0011"}},
       "f.png#compose:1x2",
       "\U000F0010"},
      {"a malformed tile name that is no key",
       {{"x/f.png#compose:1x2", "U+F0011"}},
       "f.png#compose:1x2",
       std::nullopt},
      {"an empty index", {}, "a.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(resolve_glyph_codepoint_text(c.index, c.name), c.expected);
    // The resolver that the scan keeps for many names answers the same.
    EXPECT_EQ(GlyphCodepointResolver(c.index).resolve(c.name), c.expected);
  }
}

TEST(ResolveGlyphCodepointText, SearchesResumeAfterTheirLastMatch) {
  // The cursors below point at this vector, so it has to outlive them.
  const std::vector<std::string_view> keys = {"a/f.png#compose:1x2:0:1", "g.png",
                                              "b/f.png#compose:1x2:0:1", "x/g.png"};
  // The fields follow the key's text: source, rows, columns, row, column, as in
  // "f.png#compose:1x2:0:1".
  const ComposeTileKey tile{"f.png", 1, 2, 0, 1};
  // Each search moves the cursor past the key it returns. Matches sit at 0 and 2, so the third
  // call finds nothing, which is how a caller can tell one match from several.
  GlyphKeyCursor tiles{&keys, 0};
  EXPECT_EQ(find_composition_by_name(tiles, tile), "a/f.png#compose:1x2:0:1");
  EXPECT_EQ(find_composition_by_name(tiles, tile), "b/f.png#compose:1x2:0:1");
  EXPECT_EQ(find_composition_by_name(tiles, tile), std::nullopt);

  // A new cursor is needed because the first one has been run to its end. An equal name and one
  // below a folder both count as path matches, at 1 and 3.
  GlyphKeyCursor paths{&keys, 0};
  EXPECT_EQ(find_glyph_by_name(paths, "g.png"), "g.png");
  EXPECT_EQ(find_glyph_by_name(paths, "g.png"), "x/g.png");
  EXPECT_EQ(find_glyph_by_name(paths, "g.png"), std::nullopt);
}

}  // namespace
}  // namespace tallowick
