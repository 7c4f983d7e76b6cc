/*
 * Runs split_drop_text over a table of dropped texts and compares the paths it yields, covering
 * separators, quotes, backslashes, file URLs and text that ends inside a quote.
 */
#include <gtest/gtest.h>

#include "media/animation_media.h"

namespace tallowick {
namespace {

// Turns the paths into strings, so that a case can be written with plain literals.
std::vector<std::string> split(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& p : split_drop_text(text)) out.push_back(p.string());
  return out;
}

TEST(SplitDropText, Cases) {
  using V = std::vector<std::string>;
  // The cases that hold a NUL byte pass a length to std::string, because a bare literal would end
  // at that byte and the case would no longer test it.
  const struct {
    std::string text;
    V paths;
  } cases[] = {
      {"", {}},
      {"  \t ", {}},
      {"/a.png\n/b.png", {"/a.png", "/b.png"}},
      {"/a.png\r\n/b.png", {"/a.png", "/b.png"}},
      {"/a.png   /b.png", {"/a.png", "/b.png"}},
      {"/x/my file.png", {"/x/my", "file.png"}},
      {"a\\ b", {"a b"}},
      {"\"C:\\My Files\\x.png\"", {"C:\\My Files\\x.png"}},
      {"file:///a.pngfile:///b.png", {"/a.png", "/b.png"}},
      {"file://localhost/x%20y.png", {"/x y.png"}},
      {"file:///a%2", {"/a%2"}},
      {"file:///%e2%82%ac%ff", {"/\xe2\x82\xac\xef\xbf\xbd"}},
      {"\\\\server\\share\\x.png", {"\\server\\share\\x.png"}},
      {"'a\\ b'", {"a b"}},
      {"'it''s'", {"its"}},
      {"\"it's here\"", {"it's here"}},
      {"\\'\\'", {""}},
      {"\"\"", {}},
      {std::string("/a.png\0", 7), {"/a.png"}},
      {std::string("\"/a.png \0\"", 10), {"/a.png "}},
      {"'/open quote", {"/open quote"}},
      {"/a\\", {"/a\\"}},
      {"/a\\x", {"/a\\x"}},
      {"/a\xe3\x80\x80/b", {"/a", "/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split(c.text), c.paths);
  }
}

}  // namespace
}  // namespace tallowick
