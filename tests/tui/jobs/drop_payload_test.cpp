/*
 * Pins down how the text a terminal pastes for dropped files is turned into paths. One table
 * drives it: each payload goes through parse_drop_payload and the paths are compared in order.
 * Where a payload can be read in more than one way, several candidates are expected, so a list may
 * name paths that were not dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/jobs/imports.h"

namespace tallowick {
namespace {

using namespace std::string_literals;

// Compares plain strings because fs::path compares element by element and would treat a doubled
// slash as a single one.
std::vector<std::string> parsed(const std::string& payload) {
  std::vector<std::string> texts;
  for (const auto& path : parse_drop_payload(payload)) texts.push_back(path.string());
  return texts;
}

TEST(ParseDropPayload, FindsThePathsOfEveryShapeTerminalsSend) {
  struct Case {
    const char* what;
    // A std::string, since some rows carry NUL bytes. Those rows need the `s` suffix: a plain
    // literal would end at its first NUL.
    std::string payload;
    std::vector<std::string> paths;
  };
  // A line is first taken whole, then split into words, and a path already found is not listed
  // again. "/a.png /b.png" thus gives three candidates, "/a.png" only one. Escapes may be taken
  // once for the line and twice for a word: four backslashes become two in the first candidate and
  // one in the second. A URL has its percent escapes decoded, and an incomplete or invalid escape
  // stays as written. A decoded byte that is not UTF-8 becomes U+FFFD, the three bytes EF BF BD.
  const std::vector<Case> cases = {
      {"windows path without blanks", R"(C:\Users\me\pic.png)", {R"(C:\Users\me\pic.png)"}},
      {"windows path with a blank, quoted", R"("C:\My Pics\a.png")", {R"(C:\My Pics\a.png)"}},
      {"windows path with a blank, bare",
       R"(C:\My Pics\a.png)",
       {R"(C:\My Pics\a.png)", R"(C:\My)", R"(Pics\a.png)"}},
      {"two quoted paths on one line",
       R"("/a b/x.png" "/c d/y.png")",
       {R"(/a b/x.png" "/c d/y.png)", "/a b/x.png", "/c d/y.png"}},
      {"CR LF between lines", "/a.png\r\n/b.png", {"/a.png", "/b.png"}},
      {"lone CR between lines", "/a.png\r/b.png", {"/a.png", "/b.png"}},
      {"escaped blank", R"(/my\ pics/a.png)", {"/my pics/a.png"}},
      {"network path", R"(\\server\share\a.png)", {R"(\server\share\a.png)"}},
      {"four backslashes: escapes taken twice in a word", R"(a\\\\b)", {R"(a\\b)", R"(a\b)"}},
      {"percent escapes in a URL", "file:///tmp/a%20b%2Bc.png", {"/tmp/a b+c.png"}},
      {"a plus stays a plus", "file:///tmp/a+b.png", {"/tmp/a+b.png"}},
      {"localhost", "file://localhost/tmp/x.png", {"/tmp/x.png"}},
      {"a drive-letter URL keeps its slash", "file:///C:/x.png", {"/C:/x.png"}},
      {"a scheme in capitals is no URL", "FILE:///tmp/x.png", {"FILE:///tmp/x.png"}},
      {"two URLs on one line", "file:///a.png file:///b.png", {"/a.png", "/b.png"}},
      {"two URLs run together", "file:///a.pngfile:///b.png", {"/a.png", "/b.png"}},
      {"a quoted URL", R"("file:///tmp/a%20b.png")", {R"(")", R"(/tmp/a b.png")", "/tmp/a b.png"}},
      {"no backslash processing in a URL",
       R"(file:///tmp/a\ b.png)",
       {R"(/tmp/a\ b.png)", "/tmp/a b.png"}},
      {"'%' at the end", "file:///tmp/100%", {"/tmp/100%"}},
      {"'%' with one character after it", "file:///tmp/x%4", {"/tmp/x%4"}},
      {"'%' before two non-digits", "file:///tmp/%zz.png", {"/tmp/%zz.png"}},
      {"%41 is an A", "file:///tmp/%41.png", {"/tmp/A.png"}},
      {"an invalid byte after decoding", "file:///tmp/%FF.png", {"/tmp/\xEF\xBF\xBD.png"}},
      {"trailing NULs", "/a.png\0\0"s, {"/a.png"}},
      {"only NULs", "\0\0\0"s, {}},
      {"an empty pair of quotes", R"("")", {""}},
      {"unclosed quote", R"("/tmp/a b.png)", {R"("/tmp/a b.png)", "/tmp/a b.png"}},
      {"single quotes keep a backslash the cleaning then takes", R"('/a\ b.png')", {"/a b.png"}},
      {"duplicates, bare and quoted", "/a.png\n\"/a.png\"\n/a.png", {"/a.png"}},
      {"order of first appearance", "/b.png\n/a.png\n/b.png", {"/b.png", "/a.png"}},
      {"two bare paths", "/a.png /b.png", {"/a.png /b.png", "/a.png", "/b.png"}},
      {"empty payload", "", {}},
      {"white space only", " \t\r\n\u3000\u00a0\n", {}},
      {"Unicode blanks around a line", "\u2003/a.png\u3000", {"/a.png"}},
      // A NUL decoded from a URL stays in the path (and everything after it),
      // so the importer can refuse the path rather than open a shorter one.
      {"an escaped NUL in a URL", "file:///etc/passwd%00.png", {"/etc/passwd\0.png"s}},
      {"a NUL inside a bare path", "/a\0b.png"s, {"/a\0b.png"s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parsed(c.payload), c.paths);
  }
}

}  // namespace
}  // namespace tallowick
