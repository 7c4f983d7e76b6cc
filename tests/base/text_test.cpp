#include "base/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tallowick
