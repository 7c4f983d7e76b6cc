/*
 * Checks base64_encode against a table of byte strings, covering each padding length and bytes
 * outside ASCII.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallowick {
namespace {

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The entry with a leading null byte gives its length, as the literal alone would make an empty
  // string.
  const std::vector<Case> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe\x3e\x3f", 5), "AP/+Pj8="},
      {"\xe2\x96\x88\n", "4paICg=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace tallowick
