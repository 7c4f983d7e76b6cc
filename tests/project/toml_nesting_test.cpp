#include "project/toml_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace tallowick {
namespace {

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
    std::optional<std::size_t> found;
  };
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
    EXPECT_EQ(find_toml_nesting_beyond(c.text, 4), c.found);
  }
}

TEST(TomlNesting, HugeNestingIsFoundWithoutDescendingIntoIt) {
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
    EXPECT_TRUE(find_toml_nesting_beyond(text).has_value());
  }
}

}  // namespace
}  // namespace tallowick
