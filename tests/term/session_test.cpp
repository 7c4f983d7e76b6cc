/*
 * Pins the order of terminal calls when a session starts, fails part way or is restored, by
 * running the session code against a fake terminal that records calls as text. A test plans
 * failures on the fake, passes its backend to start_terminal_session, then compares the recorded
 * calls, the debug events and the sequence left for a terminating signal. Failures must be planned
 * before the start, since the start consumes them. The fake is declared before the session, so its
 * record can still be read after the session has ended.
 */
#include "term/session.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/fake_terminal.h"

namespace tallowick::term {
namespace {

using testing::FakeTerminal;
using Calls = std::vector<std::string>;

// Records the start's debug events as "name" or "name detail".
struct EventLog {
  std::vector<std::string> lines;
  // The returned sink captures this, so the log must stay in place and outlive the use of the
  // sink.
  DebugSink sink() {
    return [this](std::string_view event, std::string_view detail) {
      // Both views are copied into an owned string, so the log does not depend on how long the
      // caller's text lives.
      lines.push_back(detail.empty() ? std::string(event)
                                     : std::string(event) + " " + std::string(detail));
    };
  }
};

// Alternate screen, keypad mode, keyboard push and bracketed paste, in that order. The two flushes
// in a row are one after the keypad write and one before the keyboard push, so the flush after the
// push is the fourth. The failure plans below count on that number.
const Calls kStartCalls = {
    "raw on", "write \\e[?1049h", "flush", "write \\e>",       "flush",
    "flush",  "write \\e[>1u",    "flush", "write \\e[?2004h", "flush",
};

// The first four events belong to the steps that must succeed, the last three to the optional
// ones. The next test skips exactly four, so a new event among the first ones shifts its
// comparison.
const std::vector<std::string> kStartEvents = {
    "terminal.start.enable_raw_mode.before",
    "terminal.start.enable_raw_mode.after",
    "terminal.start.alternate_screen.before",
    "terminal.start.alternate_screen.after",
    "terminal.start.keypad_numeric_mode enabled=true",
    "terminal.start.keyboard_enhancements enabled=true",
    "terminal.start.bracketed_paste enabled=true",
};

TEST(TerminalSession, StartsInOrderAndRestoresEverything) {
  FakeTerminal fake;
  EventLog log;
  auto session = start_terminal_session(fake.backend(), log.sink());
  ASSERT_TRUE(session) << session.error().full_text();
  EXPECT_EQ(fake.calls(), kStartCalls);
  EXPECT_EQ(log.lines, kStartEvents);
  EXPECT_TRUE(session->keyboard_enhancements_enabled);
  EXPECT_TRUE(session->bracketed_paste_enabled);
  EXPECT_TRUE(fake.raw_mode());
  // This is what a signal would have to write at this point: keyboard pop, paste off, leave the
  // alternate screen, show the cursor. It holds an undo only for modes that were really switched
  // on.
  EXPECT_EQ(fake.signal_restore(), "\x1b[<1u\x1b[?2004l\x1b[?1049l\x1b[?25h");

  // With the cursor hidden beforehand, the exact list below also proves that the show sequence is
  // written once, not a second time when the terminal object goes away.
  ASSERT_TRUE(session->terminal->hide_cursor());
  fake.clear_record();
  restore_terminal(std::move(*session));
  EXPECT_EQ(fake.calls(), (Calls{
                              "flush",
                              "write \\e[<1u",
                              "flush",
                              "write \\e[?2004l",
                              "flush",
                              "raw off",
                              "write \\e[?1049l",
                              "flush",
                              "write \\e[?25h",
                              "flush",
                          }));
  EXPECT_FALSE(fake.raw_mode());
  // After a restore there must be nothing left for a signal to write, or the terminal would be
  // undone twice.
  EXPECT_EQ(fake.signal_restore(), "");
  EXPECT_EQ(log.lines.size(), kStartEvents.size());  // the restore writes no events
}

// A refused optional mode does not fail the start, but its flag, its event, the signal sequence
// and the restore must agree that it is off. Popping keyboard flags that were not pushed could
// remove a state set by someone else.
TEST(TerminalSession, OptionalStepsThatFailAreLeftOffAndNotUndone) {
  struct Case {
    std::string name;
    std::function<void(FakeTerminal&)> plan;
    std::vector<std::string> events;  // the three "enabled=" events
    bool keyboard;
    bool paste;
    std::string signal_restore;
    Calls restore;
  };
  // A write that succeeds but whose flush fails counts as not enabled. In the second case flush 4
  // follows the keyboard push, so the expected restore has no pop, just as if the write had been
  // refused.
  const std::vector<Case> cases = {
      {"refused push",
       [](FakeTerminal& f) { f.fail_write_of("\x1b[>1u"); },
       {"terminal.start.keypad_numeric_mode enabled=true",
        "terminal.start.keyboard_enhancements enabled=false",
        "terminal.start.bracketed_paste enabled=true"},
       false,
       true,
       "\x1b[?2004l\x1b[?1049l\x1b[?25h",
       {"write \\e[?2004l", "flush", "raw off", "write \\e[?1049l", "flush", "write \\e[?25h",
        "flush"}},
      {"flush after the push fails",
       [](FakeTerminal& f) { f.fail(FakeTerminal::Op::Flush, 4); },
       {"terminal.start.keypad_numeric_mode enabled=true",
        "terminal.start.keyboard_enhancements enabled=false",
        "terminal.start.bracketed_paste enabled=true"},
       false,
       true,
       "\x1b[?2004l\x1b[?1049l\x1b[?25h",
       {"write \\e[?2004l", "flush", "raw off", "write \\e[?1049l", "flush", "write \\e[?25h",
        "flush"}},
      {"bracketed paste refused",
       [](FakeTerminal& f) { f.fail_write_of("\x1b[?2004h"); },
       {"terminal.start.keypad_numeric_mode enabled=true",
        "terminal.start.keyboard_enhancements enabled=true",
        "terminal.start.bracketed_paste enabled=false"},
       true,
       false,
       "\x1b[<1u\x1b[?1049l\x1b[?25h",
       {"flush", "write \\e[<1u", "flush", "raw off", "write \\e[?1049l", "flush", "write \\e[?25h",
        "flush"}},
      {"keypad write fails, its flush is not consulted",
       [](FakeTerminal& f) {
         // Three writes are refused in one start, which shows that each optional step is still
         // tried after the one before it failed. The keypad mode has no counterpart in any
         // expected restore list.
         f.fail_write_of("\x1b>");
         f.fail_write_of("\x1b[>1u");
         f.fail_write_of("\x1b[?2004h");
       },
       {"terminal.start.keypad_numeric_mode enabled=false",
        "terminal.start.keyboard_enhancements enabled=false",
        "terminal.start.bracketed_paste enabled=false"},
       false,
       false,
       "\x1b[?1049l\x1b[?25h",
       {"raw off", "write \\e[?1049l", "flush", "write \\e[?25h", "flush"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal fake;
    c.plan(fake);
    EventLog log;
    auto session = start_terminal_session(fake.backend(), log.sink());
    ASSERT_TRUE(session) << session.error().full_text();
    // The iterator offset needs at least four logged events. The preceding assertion on the
    // session ends the test if a required step failed and cut the log short.
    EXPECT_EQ(std::vector<std::string>(log.lines.begin() + 4, log.lines.end()), c.events);
    EXPECT_EQ(session->keyboard_enhancements_enabled, c.keyboard);
    EXPECT_EQ(session->bracketed_paste_enabled, c.paste);
    EXPECT_EQ(fake.signal_restore(), c.signal_restore);
    fake.clear_record();
    restore_terminal(std::move(*session));
    EXPECT_EQ(fake.calls(), c.restore);
  }
}

// When a required step fails, the error carries a prefix for the step plus the cause, and the
// steps already done are undone before the start returns.
TEST(TerminalSession, FatalStepFailuresUndoWhatWasDone) {
  struct Case {
    std::string name;
    std::function<void(FakeTerminal&)> plan;
    std::string error;
    Calls calls;
    // A step that fails logs its "before" event but no "after". Raw mode failing gives 1, the
    // alternate screen failing gives 3 (two for raw mode, one for itself), and a failure after the
    // optional steps gives 7.
    size_t events;  // how many debug events were written
  };
  const std::vector<Case> cases = {
      {"raw mode",
       [](FakeTerminal& f) { f.fail(FakeTerminal::Op::EnableRawMode, 1, "not a terminal"); },
       "failed to enable raw mode: not a terminal",
       {"raw on (failed)"},
       1},
      {"alternate screen write",
       [](FakeTerminal& f) { f.fail_write_of("\x1b[?1049h", "broken pipe"); },
       "failed to enter alternate screen: broken pipe",
       {"raw on", "write \\e[?1049h (failed)", "raw off"},
       3},
      {"alternate screen flush",
       [](FakeTerminal& f) { f.fail(FakeTerminal::Op::Flush, 1, "broken pipe"); },
       "failed to enter alternate screen: broken pipe",
       {"raw on", "write \\e[?1049h", "flush (failed)", "raw off"},
       3},
      {"terminal object",
       [](FakeTerminal& f) { f.fail(FakeTerminal::Op::Size, 1, "no window size"); },
       "failed to initialize terminal UI: no window size",
       [] {
         // The terminal object is built last, so its failure comes after a complete start
         // sequence.
         Calls calls = kStartCalls;
         // This undo differs from the normal restore: raw mode goes off last, after leaving the
         // alternate screen, and no cursor sequence is written.
         for (const char* c : {"write \\e[?2004l", "flush", "flush", "write \\e[<1u", "flush",
                               "write \\e[?1049l", "flush", "raw off"}) {
           calls.push_back(c);
         }
         return calls;
       }(),
       7},
      {"terminal object, without the optional modes",
       [](FakeTerminal& f) {
         f.fail(FakeTerminal::Op::Size, 1, "no window size");
         f.fail_write_of("\x1b[>1u");
         f.fail_write_of("\x1b[?2004h");
       },
       "failed to initialize terminal UI: no window size",
       {"raw on", "write \\e[?1049h", "flush", "write \\e>", "flush", "flush",
        "write \\e[>1u (failed)", "write \\e[?2004h (failed)", "write \\e[?1049l", "flush",
        "raw off"},
       7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminal fake;
    c.plan(fake);
    EventLog log;
    auto session = start_terminal_session(fake.backend(), log.sink());
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().full_text(), c.error);
    EXPECT_EQ(fake.calls(), c.calls);
    EXPECT_FALSE(fake.raw_mode());
    EXPECT_EQ(log.lines.size(), c.events);
    // The failed start must also withdraw what it had registered for a signal.
    EXPECT_EQ(fake.signal_restore(), "");
  }
}

// A null sink is accepted and changes nothing in the calls made.
TEST(TerminalSession, StartsWithoutDebugSink) {
  FakeTerminal fake;
  auto session = start_terminal_session(fake.backend(), nullptr);
  ASSERT_TRUE(session);
  EXPECT_EQ(fake.calls(), kStartCalls);
}

int count(const Calls& calls, const std::string& line) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), line));
}

// Counting the undo lines instead of comparing whole lists makes a double restore visible whatever
// path the session took.
TEST(TerminalSession, RestoresExactlyOnceOnEveryWayOut) {
  {
    SCOPED_TRACE("explicit restore, then the session object ends");
    FakeTerminal fake;
    auto session = start_terminal_session(fake.backend(), nullptr);
    ASSERT_TRUE(session);
    restore_terminal(std::move(*session));
    // The first call left a moved-from session behind, and passing it again must be harmless.
    restore_terminal(std::move(*session));  // already restored: nothing
    session = fail("gone");                 // destroys the moved-from session
    EXPECT_EQ(count(fake.calls(), "raw off"), 1);
    EXPECT_EQ(count(fake.calls(), "write \\e[?1049l"), 1);
    EXPECT_EQ(count(fake.calls(), "write \\e[<1u"), 1);
  }
  {
    SCOPED_TRACE("early return: the guard restores");
    FakeTerminal fake;
    {
      // The inner scope ends the session without an explicit restore, leaving the work to its
      // destructor.
      auto session = start_terminal_session(fake.backend(), nullptr);
      ASSERT_TRUE(session);
    }
    EXPECT_EQ(count(fake.calls(), "raw off"), 1);
    EXPECT_EQ(count(fake.calls(), "write \\e[?1049l"), 1);
    EXPECT_FALSE(fake.raw_mode());
  }
  {
    SCOPED_TRACE("exception unwinding through the session");
    FakeTerminal fake;
    try {
      auto session = start_terminal_session(fake.backend(), nullptr);
      ASSERT_TRUE(session);
      // Unwinding destroys both the new session and the emptied one, and just the one holding the
      // terminal may restore.
      TerminalSession moved = std::move(*session);  // the live session may move
      throw std::runtime_error("fault inside the loop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(count(fake.calls(), "raw off"), 1);
    EXPECT_EQ(count(fake.calls(), "write \\e[?2004l"), 1);
    EXPECT_FALSE(fake.raw_mode());
  }
  {
    SCOPED_TRACE("a live session replaced by another");
    FakeTerminal first;
    FakeTerminal second;
    {
      auto one = start_terminal_session(first.backend(), nullptr);
      auto two = start_terminal_session(second.backend(), nullptr);
      ASSERT_TRUE(one && two);
      *one = std::move(*two);
      // Checked before the scope ends, so it is the move assignment itself that restored the
      // overwritten session, while the incoming one stays live.
      EXPECT_FALSE(first.raw_mode());
      EXPECT_TRUE(second.raw_mode());
    }
    EXPECT_EQ(count(first.calls(), "raw off"), 1);
    EXPECT_EQ(count(second.calls(), "raw off"), 1);
  }
  {
    SCOPED_TRACE("a terminating signal took the restore first");
    FakeTerminal fake;
    auto session = start_terminal_session(fake.backend(), nullptr);
    ASSERT_TRUE(session);
    fake.take_restore_by_signal();
    fake.clear_record();
    restore_terminal(std::move(*session));
    EXPECT_EQ(fake.calls(), Calls{});
    // The restore can be claimed once. The signal had it, so the later call finds nothing to do
    // and writes nothing.
    EXPECT_EQ(fake.restore_claims(), 1);
  }
}

}  // namespace
}  // namespace tallowick::term
