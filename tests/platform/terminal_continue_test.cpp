// What the terminal's signal path does when the process is continued, for
// every state a stop can leave it in.
#include <gtest/gtest.h>

#include "platform/terminal_io.h"

namespace tallowick {
namespace {

TEST(TerminalContinue, TheTerminalIsTakenBackOnlyInTheForegroundAndRenewedAfterAForeignStop) {
  struct Case {
    bool session_live;
    bool in_foreground;
    bool given_back;
    ContinueStep step;
  };
  const Case cases[] = {
      {false, true, false, ContinueStep::None},
      {false, true, true, ContinueStep::None},
      {false, false, true, ContinueStep::None},
      {true, false, false, ContinueStep::LeaveToShell},
      {true, false, true, ContinueStep::LeaveToShell},
      {true, true, true, ContinueStep::TakeBack},
      {true, true, false, ContinueStep::RenewModes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "live=" << c.session_live << " foreground="
                                      << c.in_foreground << " given_back=" << c.given_back);
    EXPECT_EQ(continue_step(c.session_live, c.in_foreground, c.given_back), c.step);
  }
}

}  // namespace
}  // namespace tallowick
