/*
 * Drives a whole terminal session, and its loading loop on its own, against a scripted terminal
 * and a clock that no real time moves, so frames and time-outs can be counted exactly. The session
 * tests hand over a bundle holding a backend, a start-up job and a print hook, then judge the
 * returned status, the record of terminal calls and the count of restores. The job answers through
 * a channel; an error, a lost sender or a state each steers the session differently. The loading
 * tests skip the bundle and act from the hook that runs when a wait finds no input, which places
 * events between two frames. The last tests check the closing line's text and a start from a
 * folder that is gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/threads.h"
#include "support/fake_terminal.h"
#include "support/temp_home.h"
#include "tui/session/session.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;
using testing::FakeTerminal;
using testing::HermeticHome;

// A monotonic clock that moves only when the code under test sleeps or the
// scripted terminal waits; safe to read from the start-up worker.
class FakeClock {
 public:
  // The callbacks capture `this`, so the object must stay where it was built; its atomic member
  // already rules out copying and moving.
  FakeClock()
      : scoped_(Clock{
            nullptr,
            [this] { return Instant{} + std::chrono::nanoseconds(nanos_.load()); },
            [this](std::chrono::nanoseconds d) {
              // Time moves before the hook runs, so a hook that reads the clock sees the moment
              // the sleep ended.
              advance(d);
              if (on_sleep_) on_sleep_();
            },
        }) {}

  Instant now() const { return Instant{} + std::chrono::nanoseconds(nanos_.load()); }
  void advance(std::chrono::nanoseconds d) { nanos_ += d.count(); }
  // Called after every sleep (on the thread that slept).
  void on_sleep(std::function<void()> hook) { on_sleep_ = std::move(hook); }

 private:
  // Starts 3600 s past the zero instant. The `int64_t` factor keeps the product, 3.6 × 10^12, out
  // of 32-bit arithmetic, where it would overflow.
  std::atomic<int64_t> nanos_{int64_t{3600} * 1'000'000'000};
  std::function<void()> on_sleep_;
  // Declared last: the callbacks use the counter and the hook, which must be built before the
  // clock is installed and destroyed after it is gone.
  ScopedClock scoped_;
};

// A scripted terminal big enough for the Home page, whose idle waits move the
// fake clock by their whole time-out.
struct ScriptedTerminal {
  FakeTerminal fake;
  // Keeps a reference to `clock`, which must outlive the terminal.
  explicit ScriptedTerminal(FakeClock& clock) {
    fake.set_size({120, 45, 0, 0});
    fake.on_idle_wait([&clock](std::chrono::milliseconds timeout) { clock.advance(timeout); });
  }
};

// The last entries of the record: the restore of a session that had every
// optional mode switched on.
const std::vector<std::string> kRestoreCalls = {
    "flush",   "write \\e[<1u",    "flush", "write \\e[?2004l", "flush",
    "raw off", "write \\e[?1049l", "flush", "write \\e[?25h",   "flush",
};

// The size check comes first because stepping back ten entries from the end of a shorter record
// would leave the vector. With 12 calls, entries 2 to 11 are compared, so a single write after the
// restore shifts the tail and fails the match.
bool ends_with_restore(const std::vector<std::string>& calls) {
  if (calls.size() < kRestoreCalls.size()) return false;
  return std::equal(kRestoreCalls.begin(), kRestoreCalls.end(),
                    calls.end() - static_cast<std::ptrdiff_t>(kRestoreCalls.size()));
}

class TuiSessionTest : public ::testing::Test {
 protected:
  // Binds both the backend and the print hook to the fixture's own terminal. A test that runs on
  // another terminal must replace the backend, and also the hook if a line is expected, since the
  // hook checks the state of the fixture's terminal.
  TuiSessionParts parts(std::function<void(Sender<AppStartupOutcome>)> job) {
    TuiSessionParts p;
    p.backend = terminal.fake.backend();
    p.startup_job = std::move(job);
    p.print_line = [this](std::string_view line) {
      // The line goes out only once the terminal is back.
      EXPECT_FALSE(terminal.fake.raw_mode());
      EXPECT_EQ(terminal.fake.restore_claims(), 1);
      printed.emplace_back(line);
    };
    return p;
  }

  static void send_empty_state(Sender<AppStartupOutcome> sender) { (void)sender.send(TuiApp{}); }

  HermeticHome home;
  FakeClock clock;
  // Must follow `clock`: members are destroyed in reverse order, so the terminal goes before the
  // clock it refers to.
  ScriptedTerminal terminal{clock};
  std::vector<std::string> printed;
};

TEST_F(TuiSessionTest, QuitRestoresTheTerminalOnceThenPrintsTheClosingLine) {
  for (const std::string key : {"q", "\x1b"}) {
    SCOPED_TRACE(key);
    // A new terminal for each key, because the restore count and the call record add up over a
    // terminal's life.
    ScriptedTerminal scripted{clock};
    printed.clear();
    // Queued before the session starts; the loading loop leaves typed keys unread, so the main
    // loop is what receives it.
    scripted.fake.push_input(key);
    TuiSessionParts p = parts(send_empty_state);
    p.backend = scripted.fake.backend();
    p.print_line = [&](std::string_view line) {
      EXPECT_FALSE(scripted.fake.raw_mode());
      EXPECT_EQ(scripted.fake.restore_claims(), 1);
      printed.emplace_back(line);
    };
    const Status ran = run_tui_session(std::move(p));
    ASSERT_TRUE(ran) << ran.error().full_text();
    EXPECT_EQ(printed, std::vector<std::string>{"tui session closed for none"});
    EXPECT_EQ(scripted.fake.restore_claims(), 1);
    EXPECT_TRUE(ends_with_restore(scripted.fake.calls()));
    EXPECT_EQ(scripted.fake.signal_restore(), "");
  }
}

// An error sent by the job comes back with its cause joined on. A job that returns without sending
// and one that throws both lose the sender unanswered, so they share one message.
TEST_F(TuiSessionTest, TheStartUpJobsOutcomesThatEndTheSession) {
  struct Case {
    std::string name;
    std::function<void(Sender<AppStartupOutcome>)> job;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the job's own error, with its chain",
       [](Sender<AppStartupOutcome> sender) {
         (void)sender.send(Error("failed to read /w/tallowick.toml").with_cause("denied"));
       },
       "failed to read /w/tallowick.toml: denied"},
      {"a job that ends without answering", [](Sender<AppStartupOutcome>) {},
       "application startup worker stopped unexpectedly"},
      {"a job that throws", [](Sender<AppStartupOutcome>) { throw std::runtime_error("fault"); },
       "application startup worker stopped unexpectedly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal scripted{clock};
    TuiSessionParts p = parts(c.job);
    p.backend = scripted.fake.backend();
    const Status ran = run_tui_session(std::move(p));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().full_text(), c.error);
    EXPECT_EQ(scripted.fake.restore_claims(), 1);
    EXPECT_FALSE(scripted.fake.raw_mode());
    EXPECT_TRUE(ends_with_restore(scripted.fake.calls()));
  }
  // `printed` is not cleared between cases, so this one check covers them all: a failed session
  // prints no closing line.
  EXPECT_TRUE(printed.empty());
}

TEST_F(TuiSessionTest, AThreadTheSystemRefusesEndsTheSessionAfterTheRestore) {
  // Atomic because a job that did start would set it from the worker thread.
  std::atomic<bool> job_ran{false};
  // Must be in place before the session starts and last until it returns, as the refusal has to
  // meet the spawn of the worker.
  ScopedThreadRefusal refusal;
  const Status ran = run_tui_session(parts([&](Sender<AppStartupOutcome>) { job_ran = true; }));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "failed to spawn thread");
  // Two entries: the message above, then the system's own reason with its error number.
  ASSERT_EQ(ran.error().chain().size(), 2u);
  EXPECT_NE(ran.error().chain()[1].find("(os error"), std::string::npos);
  EXPECT_FALSE(job_ran);
  // One restore although no worker ever ran: the terminal is taken over before the thread is asked
  // for.
  EXPECT_EQ(terminal.fake.restore_claims(), 1);
  EXPECT_FALSE(terminal.fake.raw_mode());
  EXPECT_TRUE(ends_with_restore(terminal.fake.calls()));
}

TEST_F(TuiSessionTest, EndOfInputEndsTheSessionInsteadOfSpinning) {
  terminal.fake.close_input();
  const Status ran = run_tui_session(parts(send_empty_state));
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().full_text(), "terminal input closed");
  EXPECT_EQ(terminal.fake.restore_claims(), 1);
  EXPECT_FALSE(terminal.fake.raw_mode());
  EXPECT_TRUE(printed.empty());
}

TEST_F(TuiSessionTest, FailuresOfTheTerminalRestoreBeforeTheErrorIsReturned) {
  // The start writes four times (alternate screen, keypad, keyboard flags,
  // paste); the fifth write is the first frame.
  struct Case {
    std::string name;
    FakeTerminal::Op op;
    int occurrence;
  };
  for (const Case& c : {Case{"the first frame", FakeTerminal::Op::Write, 5},
                        Case{"a later frame", FakeTerminal::Op::Write, 7},
                        Case{"the wait for input", FakeTerminal::Op::Wait, 1},
                        Case{"reading input", FakeTerminal::Op::Read, 1}}) {
    SCOPED_TRACE(c.name);
    ScriptedTerminal scripted{clock};
    // Gives the read case something to read; a wait that finds no input would not lead to a read.
    scripted.fake.push_input("x");
    scripted.fake.fail(c.op, c.occurrence, "injected failure");
    // The job answers only after the session ended, so every frame before
    // the failure is a loading frame or a frame of the main loop alike.
    std::promise<void> session_over;
    // A shared future because `std::function` needs a callable that can be copied, and a plain
    // future can only be moved.
    std::shared_future<void> over = session_over.get_future().share();
    TuiSessionParts p =
        parts(c.op == FakeTerminal::Op::Write && c.occurrence == 5
                  ? std::function<void(Sender<AppStartupOutcome>)>(
                        [over](Sender<AppStartupOutcome> sender) {
                          over.wait();
                          (void)sender.send(TuiApp{});
                        })
                  : std::function<void(Sender<AppStartupOutcome>)>(send_empty_state));
    p.backend = scripted.fake.backend();
    const Status ran = run_tui_session(std::move(p));
    // Releases the held job only now, so a session that joined its worker before returning would
    // hang here. The job's copy of the future keeps the shared state alive if the worker outlasts
    // this pass.
    session_over.set_value();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().full_text(), "injected failure");
    EXPECT_EQ(scripted.fake.restore_claims(), 1);
    EXPECT_FALSE(scripted.fake.raw_mode());
  }
  EXPECT_TRUE(printed.empty());
}

// ---- The loading loop ---------------------------------------------------------------

// The text of the row of the buffer holding `needle`, or "".
std::string row_with(const term::Buffer& buffer, std::string_view needle) {
  for (int y = buffer.area().top(); y < buffer.area().bottom(); ++y) {
    std::string row = buffer.row_text(y);
    if (row.find(needle) != std::string::npos) return row;
  }
  return "";
}

// Between frames the loop waits on the terminal; a wait that finds nothing
// moves the clock by its whole time-out, then runs `on_idle_wait`.
struct LoadingFixture {
  FakeClock clock;
  FakeTerminal fake;
  // Declared after `fake`, so it is destroyed while the fake behind its backend still exists.
  std::unique_ptr<term::Terminal> terminal;
  std::function<void()> on_idle_wait;
  LoadingFixture() {
    fake.set_size({100, 30, 0, 0});
    fake.on_idle_wait([this](std::chrono::milliseconds timeout) {
      // The clock moves first, so the hook acts at the time the next frame is due.
      clock.advance(timeout);
      if (on_idle_wait) on_idle_wait();
    });
    std::unique_ptr<term::Backend> backend = fake.backend();
    terminal = std::move(*term::Terminal::create(backend));
  }
};

TEST(LoadingLoop, DrawsAFrameEvery80msUntilTheStateArrives) {
  LoadingFixture f;
  auto [sender, receiver] = make_channel<AppStartupOutcome>();
  std::vector<std::string> lines;  // the spinner line of every frame
  std::vector<Instant> frame_times;
  // Runs once after each frame, so an entry's index is its frame number. The answer sent in the
  // 14th wait must be picked up before a 15th frame is drawn, which the two counts of 14 check.
  f.on_idle_wait = [&] {
    lines.push_back(row_with(f.terminal->current_buffer(), "Loading"));
    if (lines.size() == 14) {
      TuiApp app;
      app.status = "ready";
      (void)sender.send(std::move(app));
    }
  };
  std::vector<term::TerminalSize> sizes;
  auto loaded = run_loading_loop(*f.terminal, receiver,
                                 [&](const term::TerminalSize& size) { sizes.push_back(size); });
  ASSERT_TRUE(loaded) << loaded.error().full_text();
  EXPECT_EQ(loaded->status, "ready");
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(sizes.size(), 14u);
  EXPECT_EQ(sizes.front().columns, 100);
  const char* spinner[] = {"|", "/", "-", "\\"};
  // Fourteen frames just reach the change of text: frame 12 falls at 960 ms and is still short,
  // frame 13 at 1040 ms shows the long text with spinner sign 13 % 4 = 1, "/".
  for (std::size_t tick = 0; tick < lines.size(); ++tick) {
    SCOPED_TRACE(tick);
    // Frame n is drawn n × 80 ms after the start: the short text below one second.
    const std::string text =
        tick * 80 < 1000
            ? std::string(spinner[tick % 4]) + " Loading..."
            : std::string(spinner[tick % 4]) + " Loading projects, installed fonts, and glyphs...";
    EXPECT_NE(lines[tick].find(text), std::string::npos) << lines[tick];
  }
}

TEST(LoadingLoop, TakenBackAfterAStopItDrawsTheNextFrameWholeAndKeepsTheKeysTyped) {
  LoadingFixture f;
  auto [sender, receiver] = make_channel<AppStartupOutcome>();
  // A loop that slept instead of waiting on the terminal would never hear of
  // the stop: the state then comes at its first sleep.
  f.clock.on_sleep([&sender = sender] { (void)sender.send(TuiApp{}); });
  int idle_waits = 0;
  f.on_idle_wait = [&] {
    switch (++idle_waits) {
      case 1:  // after the first frame: stopped, continued, a key typed
        f.fake.resume();
        f.fake.push_input("2");
        break;
      case 2:  // the next frame is the one drawn after the resume
        // Drops all output so far, so a title found at the end was written after this point. A
        // frame that sent just the changed cells would leave it out.
        f.fake.clear_record();
        break;
      default:
        (void)sender.send(TuiApp{});
    }
  };
  ASSERT_TRUE(run_loading_loop(*f.terminal, receiver));
  EXPECT_EQ(idle_waits, 3);
  // Drawn whole: the title, the same in every frame, is written again.
  EXPECT_NE(f.fake.written().find("tallowick"), std::string::npos) << f.fake.written();
  // A zero time-out: the key typed during loading must already be waiting. The check below needs
  // both a poll that succeeded and an answer of true.
  auto ready = f.terminal->poll_event(0ms);
  ASSERT_TRUE(ready && *ready);
  auto event = f.terminal->read_event();
  ASSERT_TRUE(event);
  const auto* key = std::get_if<term::KeyEvent>(&*event);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->code, term::KeyCode::character(U'2'));
}

TEST(LoadingLoop, AnswerBeforeTheFirstPollDrawsNothing) {
  LoadingFixture f;
  auto [sender, receiver] = make_channel<AppStartupOutcome>();
  (void)sender.send(TuiApp{});
  // Forgets whatever making the terminal wrote, so the empty record speaks for the loop alone. The
  // answer is already in the channel, which must therefore be looked at before the first frame.
  f.fake.clear_record();
  ASSERT_TRUE(run_loading_loop(*f.terminal, receiver));
  EXPECT_EQ(f.fake.written(), "");
}

TEST(LoadingLoop, ReturnsTheJobsErrorOrItsDisappearance) {
  {
    LoadingFixture f;
    auto [sender, receiver] = make_channel<AppStartupOutcome>();
    (void)sender.send(Error("failed to parse /w/tallowick.toml").with_cause("line 1"));
    auto loaded = run_loading_loop(*f.terminal, receiver);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().chain(),
              (std::vector<std::string>{"failed to parse /w/tallowick.toml", "line 1"}));
  }
  {
    LoadingFixture f;
    auto [sender, receiver] = make_channel<AppStartupOutcome>();
    int frames = 0;
    // Holding the sender in an optional lets the hook destroy it in mid-run, as a worker that dies
    // would. The count staying at 3 shows that the loop stops without another wait.
    std::optional<Sender<AppStartupOutcome>> held(std::move(sender));
    f.on_idle_wait = [&] {
      if (++frames == 3) held.reset();
    };
    auto loaded = run_loading_loop(*f.terminal, receiver);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().full_text(), "application startup worker stopped unexpectedly");
    EXPECT_EQ(frames, 3);
  }
}

// ---- The closing line -----------------------------------------------------------------

TEST(SessionClosedLine, ControlCharactersOfTheLabelBecomeReplacementCharacters) {
  struct Case {
    std::string label;
    std::string line;
  };
  // Each control character turns into one U+FFFD (EF BF BD), not each byte: C2 9B is a single code
  // point and gives one, while "\r\n" gives two. Of an escape sequence just the ESC is replaced,
  // and "[2J" stays as harmless text. A byte that is not UTF-8 is replaced too; Chinese and Hebrew
  // letters pass unchanged. The "31m" literals are split off because a hex escape would swallow
  // the digits after it.
  const std::vector<Case> cases = {
      {"none", "tui session closed for none"},
      {"Icons (demo)", "tui session closed for Icons (demo)"},
      {"a\x1b[2Jb", "tui session closed for a\xEF\xBF\xBD[2Jb"},
      {"tab\there\r\n", "tui session closed for tab\xEF\xBF\xBDhere\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"del\x7f", "tui session closed for del\xEF\xBF\xBD"},
      {"c1\xC2\x9B"
       "31m",
       "tui session closed for c1\xEF\xBF\xBD"
       "31m"},
      {"bad\xFF", "tui session closed for bad\xEF\xBF\xBD"},
      {"\xE6\xBC\xA2\xE5\xAD\x97 \xD7\xA9\xD7\x9C",
       "tui session closed for \xE6\xBC\xA2\xE5\xAD\x97 \xD7\xA9\xD7\x9C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(session_closed_line(c.label), c.line);
  }
}

TEST(RunTuiInCurrentFolder, AnUnreadableFolderFailsWithoutTouchingTheTerminal) {
  HermeticHome home;
  const std::filesystem::path gone = home.root() / "gone";
  std::filesystem::create_directories(gone);
  // Enter first, remove second: the process is left in a folder that no longer has a path, so
  // asking for the current folder fails.
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  const Status ran = run_tui_in_current_folder(home.work() / "demo/tallowick.toml", {});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message(), "failed to read current folder");
  EXPECT_EQ(ran.error().chain().size(), 2u);
}

}  // namespace
}  // namespace tallowick
