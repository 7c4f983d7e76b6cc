// The test helpers for Result: what they accept, and that a failure shows the
// error's whole chain.
#include "support/result_matchers.h"

#include <gtest/gtest-spi.h>

#include <string>

namespace tallowick {
namespace {

using testing::FailsWith;

Status failed_status() { return fail(Error("inner").context("outer")); }
Result<int> failed_number() { return fail("no number"); }

// The lambda counts its own calls. A macro that pasted its argument twice, once to test and once
// to print, would leave calls at 2.
TEST(ResultMatchers, OkAcceptsSuccessAndEvaluatesOnce) {
  int calls = 0;
  auto count = [&]() -> Result<int> { return ++calls; };
  ASSERT_OK(count());
  EXPECT_OK(Status{});
  EXPECT_EQ(calls, 1);
}

TEST(ResultMatchers, FailuresNameTheExpressionAndPrintTheFullText) {
  EXPECT_NONFATAL_FAILURE(EXPECT_OK(failed_status()), "failed_status() failed: outer: inner");
  // GoogleTest runs this statement inside a static function, where locals of the test are out of
  // reach; failed_number is therefore a free function.
  EXPECT_FATAL_FAILURE(ASSERT_OK(failed_number()), "failed_number() failed: no number");
}

TEST(ResultMatchers, FailsWithComparesTheFullText) {
  EXPECT_THAT(failed_status(), FailsWith("outer: inner"));
  EXPECT_THAT(failed_status(), FailsWith(::testing::HasSubstr("inner")));
  // A plain string must equal the full text, so the outer message alone does not match.
  EXPECT_THAT(failed_status(), ::testing::Not(FailsWith("outer")));
  // Even the wildcard fails here: a success has no error text to match.
  EXPECT_THAT(Result<int>(3), ::testing::Not(FailsWith(::testing::_)));
  EXPECT_NONFATAL_FAILURE(EXPECT_THAT(failed_number(), FailsWith("other")), "error: no number");
}

TEST(ResultMatchers, PrintsErrorsAndResultsAsText) {
  EXPECT_EQ(::testing::PrintToString(Error("a").context("b")), "error: b: a");
  EXPECT_EQ(::testing::PrintToString(failed_status()), "error: outer: inner");
  EXPECT_EQ(::testing::PrintToString(Status{}), "ok");
  EXPECT_EQ(::testing::PrintToString(Result<std::string>("x")), "ok: \"x\"");
}

}  // namespace
}  // namespace tallowick
