/*
 * Pins the exact text that paths become when quoted for a shell.
 */
#include "cli/handlers.h"

#include <gtest/gtest.h>

namespace tallowick {
namespace {

TEST(ShellQuote, QuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(shell_quote_path("/usr/local/bin/tallowick"), "/usr/local/bin/tallowick");
  EXPECT_EQ(shell_quote_path("/home/a b/tallowick"), "'/home/a b/tallowick'");
  // The inner quote becomes '\'' (close, escaped quote, reopen), and single quotes keep $HOME
  // unexpanded.
  EXPECT_EQ(shell_quote_path("/x/it's$HOME"), "'/x/it'\\''s$HOME'");
}

}  // namespace
}  // namespace tallowick
