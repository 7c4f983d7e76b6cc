/*
 * Checks how a terminal turns drawing into bytes and input bytes into events, using a fake backend
 * and, where timing matters, a fake clock. Drawing compares the new frame with the last one sent,
 * so expected output is built with the same render_full and render_diff functions on a separately
 * filled buffer. Input goes through poll_event, which reports whether an event is ready, and then
 * read_event, which takes it from the queue. The tests also cover who owns the backend when
 * creation fails and what is written when the terminal is dropped.
 */
#include "term/terminal.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "support/fake_terminal.h"
#include "term/diff_writer.h"

namespace tallowick::term {
namespace {

using namespace std::chrono_literals;
using testing::FakeTerminal;

// A monotonic clock that moves only when a test (or an idle wait) moves it.
struct FakeTime {
  // Declared before scope, so it has its value before the clock that reads it is set up. Starting
  // an hour past the zero point leaves room to subtract durations.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  // The lambda keeps this, so a FakeTime must not be moved or copied while its clock is in use.
  ScopedClock scope{
      Clock{.now_wall = {}, .now_monotonic = [this] { return now; }, .sleep_for = {}}};
};

// Terminal::create takes the caller's pointer by reference and empties it on success, which the
// null check confirms. EXPECT is used because ASSERT cannot return from a function with a result.
std::unique_ptr<Terminal> make_terminal(FakeTerminal& fake) {
  std::unique_ptr<Backend> backend = fake.backend();
  auto terminal = Terminal::create(backend);
  EXPECT_TRUE(terminal);
  EXPECT_EQ(backend, nullptr);
  return std::move(*terminal);
}

// Builds the expected screen: the text at the top left and untouched cells elsewhere.
Buffer screen_with(int columns, int rows, std::string_view text) {
  Buffer buffer(Rect{0, 0, columns, rows});
  buffer.set_string(0, 0, text, Style{});
  return buffer;
}

TEST(Terminal, SendsOnlyChangesAfterAWholeFirstFrame) {
  FakeTerminal fake;
  fake.set_size({20, 4, 0, 0});
  auto terminal = make_terminal(fake);

  auto draw_text = [&](std::string_view text) {
    return terminal->draw([&](Frame& f) { f.buffer().set_string(0, 0, text, Style{}); });
  };
  ASSERT_TRUE(draw_text("hello"));
  // The first frame asks for the pixel size (the system gave none), hides
  // the cursor and clears and draws the whole screen.
  EXPECT_EQ(fake.flushed(), "\x1b[14t\x1b[?25l" + render_full(screen_with(20, 4, "hello")));
  EXPECT_TRUE(terminal->cursor_hidden());

  fake.clear_record();
  ASSERT_TRUE(draw_text("hello"));
  EXPECT_EQ(fake.flushed(), "");  // nothing changed, nothing sent

  fake.clear_record();
  ASSERT_TRUE(draw_text("help"));
  // From "hello" to "help" the cells in columns 3 and 4 change: "l" becomes "p" and "o" becomes
  // blank. The blank shows that a frame starts from an empty buffer, not from the previous text.
  EXPECT_EQ(fake.flushed(), render_diff(screen_with(20, 4, "hello"), screen_with(20, 4, "help")));
  EXPECT_EQ(terminal->current_buffer(), screen_with(20, 4, "help"));
}

TEST(Terminal, ResizeIsAnEventAndTheNextFrameIsWhole) {
  FakeTime time;
  FakeTerminal fake;
  fake.set_size({20, 4, 200, 80});
  auto terminal = make_terminal(fake);
  auto draw_text = [&](std::string_view text) {
    return terminal->draw([&](Frame& f) { f.buffer().set_string(0, 0, text, Style{}); });
  };
  ASSERT_TRUE(draw_text("abc"));
  // The system gave the pixel size: no query.
  EXPECT_EQ(fake.flushed().find("\x1b[14t"), std::string::npos);

  // A resize reaches the program through the same poll and read path as a key press.
  fake.resize({30, 5, 300, 100});
  auto ready = terminal->poll_event(33ms);
  ASSERT_TRUE(ready);
  ASSERT_TRUE(*ready);
  auto event = terminal->read_event();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, Event(ResizeEvent{30, 5}));

  fake.clear_record();
  ASSERT_TRUE(draw_text("abc"));
  // The text is the same as before, yet a diff would be useless here because the old screen
  // contents no longer match the new size.
  EXPECT_EQ(fake.flushed(), render_full(screen_with(30, 5, "abc")));
  EXPECT_EQ(terminal->size(), (TerminalSize{30, 5, 300, 100}));

  // A size of 0 x 0 draws nothing and fails nothing.
  fake.set_size({0, 0, 0, 0});
  // No event was polled since the size changed, so draw picks up the new size by itself.
  ASSERT_TRUE(draw_text("abc"));
  EXPECT_EQ(terminal->current_buffer().area(), (Rect{0, 0, 0, 0}));
}

TEST(Terminal, PixelSizeComesFromTheTerminalsAnswer) {
  FakeTime time;
  FakeTerminal fake;
  fake.set_size({80, 24, 0, 0});
  auto terminal = make_terminal(fake);
  ASSERT_TRUE(terminal->draw([](Frame&) {}));
  // The answer gives height before width: 480 and 640 in the input become a width of 640 and a
  // height of 480 in the event.
  fake.push_input("\x1b[4;480;640t");
  auto ready = terminal->poll_event(33ms);
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(*terminal->read_event(), Event(PixelSizeEvent{640, 480}));
  EXPECT_EQ(terminal->size(), (TerminalSize{80, 24, 640, 480}));
  // It stays through later frames, and the question is asked only once.
  fake.clear_record();
  ASSERT_TRUE(terminal->draw([](Frame&) {}));
  // The fake still reports a pixel size of 0 x 0, so re-reading the size must not overwrite the
  // answered value.
  EXPECT_EQ(terminal->size(), (TerminalSize{80, 24, 640, 480}));
  EXPECT_EQ(fake.flushed().find("\x1b[14t"), std::string::npos);
}

TEST(Terminal, LoneEscArrivesAfterItsGrace) {
  FakeTime time;
  FakeTerminal fake;
  fake.record_queries(true);
  // An idle wait moves the clock by its full length, so the grace can run out without real
  // sleeping.
  fake.on_idle_wait([&](std::chrono::milliseconds waited) { time.now += waited; });
  auto terminal = make_terminal(fake);

  fake.push_input("\x1b");
  auto ready = terminal->poll_event(33ms);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(*ready);  // the ESC may still begin a sequence
  // The test adds 5 ms and the next wait is 15 ms, so the grace is 20 ms, shorter than the 33 ms
  // asked for. Once that wait has passed, the ESC counts as a key.
  time.now += 5ms;
  fake.clear_record();
  ready = terminal->poll_event(33ms);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(*ready);
  // The wait was cut to what was left of the grace.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"wait 15ms"}));
  EXPECT_EQ(*terminal->read_event(), Event(key_press(KeyCode::of(Key::Esc))));

  // A sequence whose rest arrives in the next read is one key.
  fake.push_input("\x1b[1;");
  // The two pushes are read separately: the first poll gets an unfinished sequence and reports
  // nothing, the second completes it. Parameter 5 means control and the final A means the up
  // arrow.
  fake.push_input("5A");
  ready = terminal->poll_event(33ms);
  ASSERT_TRUE(ready);
  EXPECT_FALSE(*ready);
  ready = terminal->poll_event(33ms);
  ASSERT_TRUE(ready && *ready);
  EXPECT_EQ(*terminal->read_event(), Event(key_press(KeyCode::of(Key::Up), modifiers::control)));
}

TEST(Terminal, ReadsSeveralEventsFromOneRead) {
  FakeTerminal fake;
  auto terminal = make_terminal(fake);
  // One read yields three events: "a", "b" and the focus report.
  fake.push_input("ab\x1b[I");
  ASSERT_TRUE(*terminal->poll_event(0ms));
  EXPECT_EQ(*terminal->read_event(), Event(char_press('a')));
  ASSERT_TRUE(*terminal->poll_event(0ms));  // queued events need no wait
  EXPECT_EQ(*terminal->read_event(), Event(char_press('b')));
  // Read without another poll, since the event is already queued.
  EXPECT_EQ(*terminal->read_event(), Event(FocusEvent{true}));
}

TEST(Terminal, FailuresOfTheBackendAreReturned) {
  {
    SCOPED_TRACE("closed input");
    FakeTerminal fake;
    auto terminal = make_terminal(fake);
    fake.push_input("q");
    fake.close_input();
    // Input that arrived before the close is still delivered, and the error comes with the next
    // poll.
    ASSERT_TRUE(*terminal->poll_event(33ms));
    EXPECT_EQ(*terminal->read_event(), Event(char_press('q')));
    auto ready = terminal->poll_event(33ms);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().full_text(), "terminal input closed");
  }
  {
    SCOPED_TRACE("wait and read failures");
    FakeTerminal fake;
    auto terminal = make_terminal(fake);
    fake.fail(FakeTerminal::Op::Wait, 1, "poll failed");
    auto ready = terminal->poll_event(33ms);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().full_text(), "poll failed");
    // The terminal stays usable after a failed wait, so the same object can go on to test a
    // failing read.
    fake.push_input("x");
    fake.fail(FakeTerminal::Op::Read, 1, "read failed");
    ready = terminal->poll_event(33ms);
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().full_text(), "read failed");
  }
  {
    SCOPED_TRACE("a frame that cannot be written");
    FakeTerminal fake;
    auto terminal = make_terminal(fake);
    fake.fail(FakeTerminal::Op::Flush, 1, "broken pipe");
    auto drawn = terminal->draw([](Frame& f) { f.buffer().set_string(0, 0, "x", Style{}); });
    ASSERT_FALSE(drawn);
    EXPECT_EQ(drawn.error().full_text(), "broken pipe");
    // The hide sequence was part of the frame that failed, so the cursor must not be recorded as
    // hidden.
    EXPECT_FALSE(terminal->cursor_hidden());
    // The next frame is sent whole again.
    fake.clear_record();
    ASSERT_TRUE(terminal->draw([](Frame& f) { f.buffer().set_string(0, 0, "x", Style{}); }));
    // A search is used instead of equality because other sequences may precede the frame. The
    // whole frame is needed since it is unknown how much of the failed one reached the screen.
    EXPECT_NE(fake.flushed().find(render_full(screen_with(80, 24, "x"))), std::string::npos);
  }
  {
    SCOPED_TRACE("size unreadable at creation");
    FakeTerminal fake;
    fake.fail(FakeTerminal::Op::Size, 1, "no size");
    std::unique_ptr<Backend> backend = fake.backend();
    auto terminal = Terminal::create(backend);
    ASSERT_FALSE(terminal);
    EXPECT_EQ(terminal.error().full_text(), "no size");
    EXPECT_NE(backend, nullptr);  // still the caller's, for the undo
  }
}

TEST(Terminal, DroppingItShowsAHiddenCursor) {
  FakeTerminal fake;
  {
    auto terminal = make_terminal(fake);
    ASSERT_TRUE(terminal->draw([](Frame&) {}));
    fake.clear_record();
  }
  // Dropping the terminal undoes just the cursor. Raw mode and the alternate screen belong to the
  // session.
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"write \\e[?25h", "flush"}));
  {
    auto terminal = make_terminal(fake);
    ASSERT_TRUE(terminal->hide_cursor());
    ASSERT_TRUE(terminal->show_cursor());
    fake.clear_record();
  }
  // The cursor was shown explicitly, so the drop has nothing left to write.
  EXPECT_EQ(fake.calls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tallowick::term
