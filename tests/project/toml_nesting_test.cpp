/*
 * Checks scan_toml_nesting, which finds the first place where a TOML text nests deeper than a
 * limit, so that a reader need not descend into it. Results are byte offsets into the text. The
 * cases cover how levels are counted, very deep input, deep keys behind unusual but valid text,
 * and how much of the text is passed on when the scan stops early.
 */
#include "project/toml_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowick {
namespace {

// The separator goes between parts only: "k" three times with "." gives "k.k.k", and a count of
// zero gives an empty string.
std::string repeated(std::string_view part, std::size_t n, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += separator;
    out += part;
  }
  return out;
}

TEST(TomlNesting, CountsEveryKindOfLevelAndPointsAtTheFirstTooDeep) {
  struct Case {
    std::string name;
    std::string text;
    // Byte offset of the key part or bracket that goes one level too deep, or nothing if the text
    // stays within the limit.
    std::optional<std::size_t> found;
  };
  // With a limit of 4, each key part, array and inline table is one level. In "d = { e.f.g = 1 }"
  // the levels are d, the brace, e, f and g, so g is the fifth, at offset 24. An array-of-tables
  // header costs one more level than a plain one, and keys below a header add to its depth.
  const std::vector<Case> cases = {
      {"flat manifest", "font_name = \"f\"\n[compositions.\"x.png\"]\nrows = 1\n", std::nullopt},
      {"header at the limit", "[a.b.c.d]\n", std::nullopt},
      {"header beyond", "[a.b.c.d.e]\n", 9},
      {"array-of-tables header counts the array", "[[a.b.c]]\n[[a.b.c.d]]\n", 18},
      {"key below a header", "[a.b]\nc.d = 1\ne.f.g = 1\n", 18},
      {"quoted and spaced key parts", "\"a.b\" . 'c' . d = 1\n'x'.\"y\".z.w.v = 1\n", 32},
      {"arrays", "a = [[[1]]]\nb = [[[[2]]]]\n", 19},
      {"inline tables and their dotted keys", "a = { b = 1 }\nd = { e.f.g = 1 }\n", 24},
      {"array of inline tables", "a = [ { b = 1 }, { c = [ 2 ] } ]\n", 23},
      {"brackets inside strings and comments do not count",
       "a = \"[[[[[{\" # [[[[[\nb = '[[[[['\nc = \"\"\"\n[[[[[\n\"\"\"\"\"\nd = '''[[[[['''\n"
       "e = [ # [[[[\n 1, # ]]\n]\n",
       std::nullopt},
      {"escaped quote inside a string", "a = \"\\\"[[[[[\"\nb = [[[[1]]]]\n", 21},
      {"dates and numbers are plain values", "a = 1979-05-27 07:32:00Z\nb = [1.5, -inf]\n",
       std::nullopt},
      {"malformed text stops the scan", "a = \n[a.b.c.d.e]\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_toml_nesting(c.text, 4).beyond, c.found);
  }
}

TEST(TomlNesting, HugeNestingIsFoundWithoutDescendingIntoIt) {
  // Far above the default limit used below; a scan that called itself once per level could run out
  // of stack here.
  const std::size_t n = 50000;
  const std::string deep_key = repeated("k", n, ".");
  const std::string cases[] = {
      "[" + deep_key + "]\n",
      "[[" + deep_key + "]]\n",
      deep_key + " = 1\n",
      "a = " + std::string(n, '[') + std::string(n, ']') + "\n",
      "a = " + repeated("{ b = ", n, "") + "1" + std::string(n, '}') + "\n",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 12));
    EXPECT_TRUE(scan_toml_nesting(text).beyond.has_value());
  }
}

// The guard reads what the reader reads: whatever comes before a deep key (a
// byte-order mark, line endings, comments, strings holding brackets, dots and
// escapes), the key is found.
TEST(TomlNesting, FindsDeepKeysBehindEverySpellingTheReaderAccepts) {
  // 300 parts are enough to pass the default limit, whatever table the preceding text has opened.
  const std::string deep = repeated("k", 300, ".");
  struct Case {
    std::string name;
    std::string before;
  };
  const std::vector<Case> cases = {
      {"byte-order mark", "\xEF\xBB\xBF"},
      {"CRLF line endings", "a = 1\r\n[t]\r\nb = [\r\n 1,\r\n]\r\n"},
      {"comments holding brackets and quotes", "# [[x]] \"'\n  # {{\na = 1 # ]]\n"},
      {"strings holding brackets and dots", "a = \"[[.]]{\"\nb = 'x.[y'\n\"c.[d]\" = 1\n"},
      {"escapes", "a = \"\\\"[\\\\\"\nb = \"\\u005B\\t\"\n"},
      {"multi-line strings", "a = \"\"\"\n[[x.y]]\n\\\"\"\"\"\"\nb = '''\n{{ '''\n"},
      {"arrays and inline tables over lines", "a = [ # [\n { b = \"]\" },\n [\"}\"],\n]\n"},
      {"spaces and tabs inside headers", "[ t . \"u\" ]\n[[\tv ]]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& line : {deep + " = 1\n", "[" + deep + "]\n", "[[" + deep + "]]\n"}) {
      SCOPED_TRACE(line.substr(0, 3));
      const TomlNestingScan scan = scan_toml_nesting(c.before + line);
      ASSERT_TRUE(scan.beyond.has_value());
      // The offset must fall in the appended line. A smaller one would mean that brackets or dots
      // in the preceding text were counted as levels.
      EXPECT_GE(*scan.beyond, c.before.size());
    }
  }
}

// Where the guard stops at text it does not understand, the reader is given the
// text only up to and including that character when the rest could still nest
// beyond the limit; otherwise all of it, so that the reader words its own error.
TEST(TomlNesting, CutsTheTextWhereItStopsWhenTheRestCouldNestTooDeep) {
  const std::string deep = repeated("k", 50000, ".");
  struct Case {
    std::string name;
    std::string text;
    // In order: the offset that is too deep, the offset where the scan stopped if the text is cut
    // there, and the number of bytes the reader may be given.
    TomlNestingScan scan;
  };
  // In "a = " the value is missing, so the scan stops at the line break, offset 4, and 5 bytes are
  // kept. With a shallow rest all 13 bytes pass. The three-byte character is kept whole, so the
  // cut never splits it. In the last case the fifth part starts at offset 8, and the text ends
  // just before it.
  const std::vector<Case> cases = {
      {"whole and well formed", "a = 1\n", {std::nullopt, std::nullopt, 6}},
      {"stop with a shallow rest", "a = \nb.c = 1\n", {std::nullopt, std::nullopt, 13}},
      {"stop with a deep rest", "a = \n" + deep + " = 1\n", {std::nullopt, 4, 5}},
      {"stop at a character of three bytes", "\xE2\x82\xAC" + deep, {std::nullopt, 0, 3}},
      {"stop inside an array-of-tables header", "[[a] " + deep, {std::nullopt, 4, 5}},
      {"found", "a." + deep + " = 1\n", {8, std::nullopt, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scan_toml_nesting(c.text, 4), c.scan);
  }
}

}  // namespace
}  // namespace tallowick
