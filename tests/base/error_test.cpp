/*
 * Checks how a failure gathers context on its way up: parse_positive fails, doubled wraps that
 * failure in an outer message, and check passes it on.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

Result<int> parse_positive(int v) {
  if (v <= 0) return fail("not positive");
  return v;
}

Result<int> doubled(int v) {
  // For v = -1 this line returns from doubled at once, so the product is computed for positive x
  // alone.
  int x = TRY_CONTEXT(parse_positive(v), "failed to double " + std::to_string(v));
  return 2 * x;
}

Status check(int v) {
  // A plain TRY adds no layer, so check(-1) reports the same text as doubled(-1). The number from
  // a success is dropped.
  TRY(doubled(v));
  return {};
}

TEST(Error, ContextKeepsTheWholeChainOutermostFirst) {
  auto r = doubled(-1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to double -1");
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"not positive"});
  EXPECT_EQ(r.error().full_text(), "failed to double -1: not positive");
  EXPECT_EQ(check(-1).error().full_text(), "failed to double -1: not positive");
  EXPECT_TRUE(check(3));
  EXPECT_EQ(*doubled(3), 6);
}

TEST(Error, KindSurvivesContext) {
  Error e = Error("held", ErrorKind::LockTimeout).context("outer");
  EXPECT_EQ(e.kind(), ErrorKind::LockTimeout);
  EXPECT_EQ(e.full_text(), "outer: held");
}

TEST(Error, OsErrorText) {
  EXPECT_EQ(os_error_text(std::error_code(2, std::generic_category())),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tallowick
