// GoogleTest helpers for Result and Error, so that a failed call shows its whole
// error chain:
//   ASSERT_OK(expr) / EXPECT_OK(expr)  the Result succeeded; otherwise the failure
//                                      names the expression and prints the error's
//                                      full text;
//   FailsWith(text)                    matcher: the Result failed and its error's
//                                      full text equals `text` (or matches a matcher);
//   PrintTo                            gtest prints an Error (and a Result) as text.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <type_traits>

#include "base/error.h"

namespace tallowick {

// Found by argument-dependent lookup, so gtest shows errors as their text.
inline void PrintTo(const Error& error, std::ostream* os) { *os << "error: " << error.full_text(); }

template <class T>
void PrintTo(const Result<T>& result, std::ostream* os) {
  if (!result) {
    PrintTo(result.error(), os);
  } else if constexpr (std::is_void_v<T>) {
    *os << "ok";
  } else {
    *os << "ok: " << ::testing::PrintToString(*result);
  }
}

namespace testing {

// The predicate behind ASSERT_OK and EXPECT_OK.
template <class R>
::testing::AssertionResult ResultIsOk(const char* expression, const R& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expression << " failed: " << result.error().full_text();
}

// A failed Result whose error's full text matches `text` (a string or a matcher).
MATCHER_P(FailsWith, text,
          std::string(negation ? "does not fail" : "fails") + " with an error whose full text " +
              ::testing::DescribeMatcher<std::string>(text, negation)) {
  if (arg) {
    *result_listener << "which succeeded";
    return false;
  }
  return ::testing::ExplainMatchResult(text, arg.error().full_text(), result_listener);
}

}  // namespace testing
}  // namespace tallowick

#define ASSERT_OK(expr) ASSERT_PRED_FORMAT1(::tallowick::testing::ResultIsOk, expr)
#define EXPECT_OK(expr) EXPECT_PRED_FORMAT1(::tallowick::testing::ResultIsOk, expr)
