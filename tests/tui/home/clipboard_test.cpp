#include "tui/home/clipboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/fake_terminal.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::FailsWith;
using testing::FakePrograms;
using testing::FakeTerminal;
using testing::ScopedEnv;
using testing::shell_quote;
using Calls = std::vector<std::vector<std::string>>;

// A hermetic home, fake clipboard programs alone on PATH, the display
// variables and the mock variable as a test sets them, and a terminal.
class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = terminal_.backend();
    writer_ = [this](std::string_view bytes) -> Status {
      TRY(backend_->write(bytes));
      return backend_->flush();
    };
  }

  // A fake that keeps what it reads on standard input, then runs `then`.
  void add_program(const std::string& name, const std::string& then = "exit 0") {
    fakes_.add(name, "/bin/cat > " + shell_quote(input_file(name).string()) + "\n" + then);
  }
  fs::path input_file(const std::string& name) const { return fakes_.scratch() / (name + ".in"); }
  std::string input_of(const std::string& name) const {
    return fs::exists(input_file(name)) ? testing::read_file(input_file(name)) : "<none>";
  }
  void displays(std::optional<std::string> wayland, std::optional<std::string> x11) {
    home_.set("WAYLAND_DISPLAY", std::move(wayland));
    home_.set("DISPLAY", std::move(x11));
  }

  testing::HermeticHome home_;
  FakePrograms fakes_{FakePrograms::PathMode::Replace};
  ScopedEnv no_mock_{"TALLOWICK_MOCK_CLIPBOARD", std::nullopt};
  FakeTerminal terminal_;
  std::unique_ptr<term::Backend> backend_;
  TerminalWriter writer_;
  // Where no time limit is tested, the limit only turns a hang into a failure.
  const ClipboardRun windows_{Platform::Windows, testing::kEventLimit};
  const ClipboardRun linux_{Platform::Linux, testing::kEventLimit};
};

TEST_F(ClipboardTest, MockVariableEvenEmptySucceedsWithoutRunningAnything) {
  displays(std::nullopt, ":0");
  add_program("xclip", "exit 1");
  add_program("powershell", "exit 1");
  ScopedEnv mock("TALLOWICK_MOCK_CLIPBOARD", "");
  EXPECT_OK(copy_to_clipboard("text", writer_, linux_));
  EXPECT_OK(copy_to_clipboard("text", writer_, windows_));
  displays(std::nullopt, std::nullopt);
  EXPECT_OK(copy_to_clipboard("text", writer_, linux_));
  EXPECT_EQ(fakes_.calls("xclip"), Calls{});
  EXPECT_EQ(fakes_.calls("powershell"), Calls{});
  EXPECT_EQ(terminal_.written(), "");
}

TEST_F(ClipboardTest, WindowsTriesPowershellThenClip) {
  const std::string text = "Glyph: a\n\n\xee\x80\x80 \xee\x80\x81";
  add_program("powershell", "exit 1");
  add_program("clip.exe");
  EXPECT_OK(copy_to_clipboard(text, writer_, windows_));
  EXPECT_EQ(
      fakes_.calls("powershell"),
      (Calls{{"-NoProfile", "-Command", "Set-Clipboard -Value ([Console]::In.ReadToEnd())"}}));
  EXPECT_EQ(fakes_.calls("clip.exe"), Calls{{}});
  EXPECT_EQ(input_of("powershell"), text);
  EXPECT_EQ(input_of("clip.exe"), text);

  // A working first candidate ends the copy.
  add_program("powershell");
  EXPECT_OK(copy_to_clipboard(text, writer_, windows_));
  EXPECT_EQ(fakes_.calls("clip.exe").size(), 1u);
  EXPECT_EQ(terminal_.written(), "");
}

TEST_F(ClipboardTest, WindowsFailuresAreListedWhole) {
  struct Case {
    std::string label;
    std::optional<std::string> powershell;  // its script; none: not on PATH
    std::optional<std::string> clip;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"both exit non-zero", "exit 1", "exit 255",
       "failed to copy to clipboard (tried: powershell, clip.exe; errors: powershell: powershell "
       "exited with status exit code: 1 | clip.exe: clip.exe exited with status exit code: 255)"},
      {"neither on PATH", std::nullopt, std::nullopt,
       "failed to copy to clipboard (tried: powershell, clip.exe; errors: powershell: powershell "
       "missing from PATH | clip.exe: clip.exe missing from PATH)"},
      {"one killed by a signal, one missing", "kill -9 $$", std::nullopt,
       "failed to copy to clipboard (tried: powershell, clip.exe; errors: powershell: powershell "
       "exited with status killed by signal 9 (SIGKILL) | clip.exe: clip.exe missing from PATH)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(fakes_.bin() / "powershell");
    fs::remove(fakes_.bin() / "clip.exe");
    if (c.powershell) add_program("powershell", *c.powershell);
    if (c.clip) add_program("clip.exe", *c.clip);
    EXPECT_THAT(copy_to_clipboard("x", writer_, windows_), FailsWith(c.message));
  }
  // No PATH at all reads like an empty one.
  ScopedEnv no_path("PATH", std::nullopt);
  EXPECT_THAT(copy_to_clipboard("x", writer_, windows_),
              FailsWith("failed to copy to clipboard (tried: powershell, clip.exe; errors: "
                        "powershell: powershell missing from PATH | clip.exe: clip.exe missing "
                        "from PATH)"));
  EXPECT_EQ(terminal_.written(), "");
}

TEST_F(ClipboardTest, LinuxCandidatesFollowTheDisplayVariables) {
  struct Case {
    std::optional<std::string> wayland;
    std::optional<std::string> x11;
    std::string tried;
  };
  const std::vector<Case> cases = {
      {"wayland-0", std::nullopt, "wl-copy"},      {"wayland-0", "", "wl-copy"},
      {std::nullopt, ":0", "xclip, xsel"},         {"", ":0", "xclip, xsel"},
      {"wayland-0", ":0", "wl-copy, xclip, xsel"},
  };
  for (const char* name : {"wl-copy", "xclip", "xsel"}) add_program(name, "exit 3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tried);
    displays(c.wayland, c.x11);
    std::string errors;
    std::string names = c.tried + ", ";
    for (std::size_t start = 0, end; (end = names.find(", ", start)) != std::string::npos;
         start = end + 2) {
      std::string name = names.substr(start, end - start);
      if (!errors.empty()) errors += " | ";
      errors += name + ": " + name + " exited with status exit code: 3";
    }
    EXPECT_THAT(
        copy_to_clipboard("x", writer_, linux_),
        FailsWith("failed to copy to clipboard (tried: " + c.tried + "; errors: " + errors + ")"));
  }
  EXPECT_EQ(fakes_.calls("wl-copy"), (Calls(3, std::vector<std::string>{})));
  EXPECT_EQ(fakes_.calls("xclip"), (Calls(3, {"-selection", "clipboard"})));
  EXPECT_EQ(fakes_.calls("xsel"), (Calls(3, {"--clipboard", "--input"})));
  EXPECT_EQ(terminal_.written(), "");
}

TEST_F(ClipboardTest, LinuxHandsTheTextToTheFirstWorkingProgram) {
  displays("wayland-0", ":0");
  add_program("xclip", "exit 0");
  add_program("xsel", "exit 0");
  // wl-copy is missing: the copy moves on to xclip, and xsel is not run.
  EXPECT_OK(copy_to_clipboard("two\nlines", writer_, linux_));
  EXPECT_EQ(input_of("xclip"), "two\nlines");
  EXPECT_EQ(fakes_.calls("xsel"), Calls{});

  // With a display but no tool the copy fails, and the terminal is not used.
  fs::remove(fakes_.bin() / "xclip");
  fs::remove(fakes_.bin() / "xsel");
  EXPECT_THAT(copy_to_clipboard("x", writer_, linux_),
              FailsWith("failed to copy to clipboard (tried: wl-copy, xclip, xsel; errors: "
                        "wl-copy: wl-copy missing from PATH | xclip: xclip missing from PATH | "
                        "xsel: xsel missing from PATH)"));
  EXPECT_EQ(terminal_.written(), "");
}

TEST_F(ClipboardTest, LinuxProgramsDoNotShareOutputWithTheCopy) {
  // Like xclip, the fake leaves a process behind that keeps its output and
  // error open until the copy is over; the copy must not wait for it (it
  // would wait out the time limit and fail). The process behind ends once
  // the copy is over (or its folder is gone), and the test waits for that.
  displays(std::nullopt, ":0");
  const fs::path over = fakes_.scratch() / "copy.over";
  const fs::path ended = fakes_.scratch() / "holder.ended";
  add_program("xclip", "echo out; echo err >&2\n(while [ -d " +
                           shell_quote(fakes_.scratch().string()) + " ] && [ ! -e " +
                           shell_quote(over.string()) + " ]; do /bin/sleep 0.05; done; : > " +
                           shell_quote(ended.string()) + ") &\nexit 0");
  EXPECT_OK(copy_to_clipboard("held", writer_, linux_));
  testing::write_file(over, "");
  EXPECT_TRUE(testing::eventually([&] { return fs::exists(ended); }));
  EXPECT_EQ(input_of("xclip"), "held");
}

TEST_F(ClipboardTest, RefusedInputIsReapedBeforeTheNextCandidate) {
  displays(std::nullopt, ":0");
  const fs::path done = fakes_.scratch() / "xclip.done";
  // xclip closes its input unread and takes a moment to exit; xsel records
  // whether xclip had finished when it started.
  fakes_.add("xclip", "exec 0<&-\n/bin/sleep 0.2\n: > " + shell_quote(done.string()) + "\nexit 0");
  fakes_.add("xsel", "/bin/cat > /dev/null\nif [ -e " + shell_quote(done.string()) +
                         " ]; then exit 0; fi\nexit 7");
  const std::string big(1 << 20, 'x');
  EXPECT_OK(copy_to_clipboard(big, writer_, linux_));
  EXPECT_EQ(fakes_.calls("xsel").size(), 1u);

  // When every candidate fails, the refused write is named as such.
  fakes_.add("xsel", "exec 0<&-\nexit 0");
  auto copied = copy_to_clipboard(big, writer_, linux_);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message(),
            "failed to copy to clipboard (tried: xclip, xsel; errors: xclip: failed to write to "
            "xclip | xsel: failed to write to xsel)");
}

TEST_F(ClipboardTest, ProgramThatDoesNotFinishIsEndedAfterTheTimeLimit) {
  // Every program here outruns the limit, so no case needs one to finish in
  // time however busy the machine: each is ended and counts as failed, and
  // the next one is tried.
  struct Case {
    Platform platform;
    std::chrono::milliseconds limit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Platform::Linux, std::chrono::milliseconds(200),
       "failed to copy to clipboard (tried: xclip, xsel; errors: xclip: xclip did not finish "
       "within 200 ms | xsel: xsel did not finish within 200 ms)"},
      {Platform::Windows, std::chrono::milliseconds(1000),
       "failed to copy to clipboard (tried: powershell, clip.exe; errors: powershell: powershell "
       "did not finish within 1 s | clip.exe: clip.exe missing from PATH)"},
  };
  displays(std::nullopt, ":0");
  for (const char* name : {"xclip", "xsel", "powershell"}) fakes_.add(name, "exec /bin/sleep 30");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(copy_to_clipboard("x", writer_, ClipboardRun{c.platform, c.limit}),
                FailsWith(c.message));
  }
  EXPECT_EQ(kClipboardProgramTimeLimit, std::chrono::seconds(10));
}

TEST_F(ClipboardTest, WithoutADisplayTheTerminalTakesAnOsc52Sequence) {
  add_program("xclip");
  for (auto [wayland, x11] : {std::pair<std::optional<std::string>, std::optional<std::string>>{
                                  std::nullopt, std::nullopt},
                              {"", ""}}) {
    displays(wayland, x11);
    terminal_.clear_record();
    EXPECT_OK(copy_to_clipboard("Glyph: a\n\n\xee\x80\x80", writer_, linux_));
    EXPECT_EQ(terminal_.flushed(), "\x1b]52;c;R2x5cGg6IGEKCu6AgA==\x07");
  }
  EXPECT_EQ(fakes_.calls("xclip"), Calls{});

  terminal_.fail(FakeTerminal::Op::Write, 1, "terminal gone");
  EXPECT_THAT(copy_to_clipboard("x", writer_, linux_),
              FailsWith("failed to copy to clipboard (tried: terminal (OSC 52); errors: terminal "
                        "(OSC 52): failed to write to terminal (OSC 52))"));
  EXPECT_THAT(copy_to_clipboard("x", TerminalWriter{}, linux_),
              FailsWith("failed to copy to clipboard (tried: terminal (OSC 52); errors: terminal "
                        "(OSC 52): failed to write to terminal (OSC 52))"));
}

}  // namespace
}  // namespace tallowick
