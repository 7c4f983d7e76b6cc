/*
 * Exercises the debugging aids of the terminal UI: two environment switches, a trace log, a
 * one-line dump of the app state, and the text helpers for quoting and for drawing an input with
 * its cursor. The log tests choose the file through environment variables, write through the reset
 * and append calls, then read the file back, since those calls report nothing themselves.
 */
#include "tui/app/debug.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "platform/clock.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

struct SwitchCase {
  std::optional<std::string> value;
  bool debug;
  bool repaint;
};

TEST(TuiSwitches, DebugAndRepaintRulesSideBySide) {
  // The debug switch trims blanks, Unicode ones too, and ignores case, so " off" is off and " Yes
  // " is on. The repaint switch takes the text as it stands apart from case: "off" and "OFF" are
  // off, but " off" and "no" turn it on. Bytes that are not UTF-8 split them as well, off for
  // debug and on for repaint.
  const std::vector<SwitchCase> cases = {
      {std::nullopt, false, false},
      {"\xff\xfe", false, true},  // not UTF-8
      {"", false, false},
      {"0", false, false},
      {"off", false, false},
      {"OFF", false, false},
      {"false", false, false},
      {"False", false, false},
      {"no", false, true},
      {"No", false, true},
      {" FALSE ", false, true},
      {" 0 ", false, true},
      {" off", false, true},
      {"\xc2\xa0off\xe3\x80\x80", false, true},  // no-break and ideographic spaces
      {"   ", false, true},
      {" Yes ", true, true},
      {"1", true, true},
      {"2", true, true},
      {"yes", true, true},
      {"true", true, true},
      {"on", true, true},
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(tui_debug_switch_value(c.value), c.debug);
    EXPECT_EQ(hty_full_repaint_switch_value(c.value), c.repaint);
  }
}

TEST(TuiSwitches, ReadOncePerProcess) {
  const bool debug = tui_debug_enabled();
  const bool repaint = hty_full_repaint_enabled();
  // The variables are flipped to the opposite of what was just read, so the test works whatever
  // the environment held at the start. A switch that read its variable again would now give the
  // other answer.
  ScopedEnv flip_debug("TALLOWICK_TUI_DEBUG", debug ? "0" : "1");
  ScopedEnv flip_repaint("TALLOWICK_TUI_HTY_FULL_REPAINT", repaint ? "0" : "1");
  EXPECT_EQ(tui_debug_enabled(), debug);
  EXPECT_EQ(hty_full_repaint_enabled(), repaint);
}

TEST(TuiSwitches, ToolMissingFromPath) {
  const Error error = tool_missing_from_path_error("clip.exe");
  EXPECT_EQ(error.chain(), std::vector<std::string>{"clip.exe missing from PATH"});
}

TEST(TuiDebugLog, TimestampKeepsThreeMillisecondDigits) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // The fraction is padded to three digits: 70 ms must give .070, since .70 would read as 700 ms.
  // Times before 1970 are held at 0.000.
  const std::vector<std::pair<long long, std::string>> cases = {
      {0, "0.000"},
      {7, "0.007"},
      {1'700'000'000'007, "1700000000.007"},
      {1'700'000'000'070, "1700000000.070"},
      {1'700'000'000'999, "1700000000.999"},
      {-1, "0.000"},
      {-86'400'000, "0.000"},
  };
  for (const auto& [ms, text] : cases) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(tui_debug_timestamp(system_clock::time_point(milliseconds(ms))), text);
  }
}

TEST(TuiDebugLog, PathFromVariableOrTemporaryFolder) {
  ScopedEnv tmpdir("TMPDIR", "/var/tmp/mine");
  // Values that are unset, blank or not UTF-8 fall back to the TMPDIR folder. Others lose the
  // blanks around them, and a relative path stays relative.
  const std::vector<std::pair<std::optional<std::string>, fs::path>> cases = {
      {std::nullopt, "/var/tmp/mine/tallowick-tui-debug.log"},
      {"", "/var/tmp/mine/tallowick-tui-debug.log"},
      {"   ", "/var/tmp/mine/tallowick-tui-debug.log"},
      {"\xff.log", "/var/tmp/mine/tallowick-tui-debug.log"},
      {"  /x/trace.log \t", "/x/trace.log"},
      {"rel.log", "rel.log"},
  };
  for (const auto& [value, path] : cases) {
    SCOPED_TRACE(value.value_or("<unset>"));
    ScopedEnv log("TALLOWICK_TUI_DEBUG_LOG", value);
    EXPECT_EQ(tui_debug_log_path(), path);
  }
  ScopedEnv no_tmpdir("TMPDIR", std::nullopt);
  ScopedEnv log("TALLOWICK_TUI_DEBUG_LOG", std::nullopt);
  EXPECT_EQ(tui_debug_log_path(), fs::path("/tmp/tallowick-tui-debug.log"));
}

// A wall clock that reads 1700000000.042 s.
Clock fixed_wall_clock() {
  Clock fixed;
  fixed.now_wall = [] {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'042));
  };
  return fixed;
}

TEST(TuiDebugLog, ResetThenAppendedLines) {
  TempDir dir;
  const fs::path log = dir / "trace.log";
  // The blanks around the path must be trimmed, or the log would not land in the file read below.
  ScopedEnv variable("TALLOWICK_TUI_DEBUG_LOG", " " + log.string() + " ");
  ScopedClock clock(fixed_wall_clock());
  // Old content that the reset must drop, while the appends after it must keep what is there.
  write_file(log, "an older session\n");

  write_tui_debug_reset_line();
  append_tui_debug_line("terminal.start.enable_raw_mode.before", "");
  append_tui_debug_line("event.read.paste", "two\nlines");
  EXPECT_EQ(read_file(log),
            "[1700000000.042] tallowick TUI debug log reset\n"
            "[1700000000.042] terminal.start.enable_raw_mode.before: \n"
            "[1700000000.042] event.read.paste: two\nlines\n");

  // Deleted while the session runs: the next line makes it again, privately.
  fs::remove(log);
  append_tui_debug_line("event.dispatch.after", "x");
  EXPECT_EQ(read_file(log), "[1700000000.042] event.dispatch.after: x\n");
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(TuiDebugLog, FailuresAreSilent) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  write_file(dir / "target", "keep");
  fs::create_symlink(dir / "target", dir / "planted");
  // A folder, a symbolic link and a path whose parent folders do not exist; an exception from
  // either call would fail the test.
  for (const fs::path& path : {dir / "folder", dir / "planted", dir / "no/such/dir/x.log"}) {
    SCOPED_TRACE(path);
    ScopedEnv variable("TALLOWICK_TUI_DEBUG_LOG", path.string());
    append_tui_debug_line("event", "detail");
    write_tui_debug_reset_line();
  }
  // Both calls ran on the link. Had they followed it, the append would have added a line and the
  // reset would have emptied the target.
  EXPECT_EQ(read_file(dir / "target"), "keep");
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
}

TEST(TuiDebugLog, SharedDefaultFileMustBeTheUsersOwnRegularFile) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().string());
  ScopedEnv variable("TALLOWICK_TUI_DEBUG_LOG", std::nullopt);
  const fs::path log = dir / "tallowick-tui-debug.log";

  // A link planted under the default name is not followed.
  write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", log);
  write_tui_debug_reset_line();
  append_tui_debug_line("event", "x");
  EXPECT_EQ(read_file(dir / "victim"), "keep");
  fs::remove(log);

  // A FIFO would block a writer without a reader; it is passed over at once.
  ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
  append_tui_debug_line("event", "x");
  write_tui_debug_reset_line();
  fs::remove(log);

  // Giving a file away with chown takes root rights, so this part runs only then. Root may write
  // the file whatever its mode, so it takes a check of the owner to keep it unchanged.
  if (::geteuid() == 0) {
    // Another user's file is neither emptied nor appended to.
    write_file(log, "theirs\n");
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
    write_tui_debug_reset_line();
    append_tui_debug_line("event", "x");
    EXPECT_EQ(read_file(log), "theirs\n");
    fs::remove(log);
  }

  // The user's own file is used.
  append_tui_debug_line("event", "x");
  // This test runs on the real clock, so only the text after the time stamp is compared.
  EXPECT_NE(read_file(log).find("] event: x\n"), std::string::npos);
}

TEST(DebugStateSnapshot, FreshSessionWithoutProject) {
  const TuiApp app;
  EXPECT_EQ(debug_state_snapshot(app),
            "view=Welcome welcome_focus=CreateInput glyphs_focus=List grid_config=false "
            "selecting_for_grid=false selected_project=0 editing=false verbose_paths=false "
            "input=\"\" cursor=0 visual_cursor=0 install_task=false project_switch_task=false "
            "delete_confirm_selection=None renaming=false status=None quit=false");
}

TEST(DebugStateSnapshot, EveryFieldSet) {
  // Each field printed gets a value other than its initial one, so a field that the snapshot does
  // not read or confuses with another shows up.
  TuiApp app;
  app.view = View::Glyphs;
  app.welcome_focus = WelcomeFocus::InstalledFontList;
  app.glyphs_focus = GlyphsFocus::Preview;
  app.grid_config = GridConfigDraft{};
  app.selecting_for_grid = true;
  app.selected_project = 12;
  app.editing = true;
  app.verbose_paths = true;
  app.input = term::TextInput("a\xe5\x85\xa8z");  // a, a wide character, z
  // The cursor counts characters and the visual cursor counts cells: the two characters before it,
  // one and two cells wide, give 3.
  app.input.cursor = 2;
  auto install = make_channel<FontTaskOutcome>();
  app.install_task.receiver = std::move(install.second);
  auto switching = make_channel<ProjectSwitchOutcome>();
  app.project_switch_task.receiver = std::move(switching.second);
  app.delete_confirm_selection = 1;
  app.renaming = term::TextInput("x");
  app.status = "said \"hi\" \\ done";
  app.quit = true;
  EXPECT_EQ(debug_state_snapshot(app),
            "view=Glyphs welcome_focus=InstalledFontList glyphs_focus=Preview grid_config=true "
            "selecting_for_grid=true selected_project=12 editing=true verbose_paths=true "
            "input=\"a\xe5\x85\xa8z\" cursor=2 visual_cursor=3 install_task=true "
            "project_switch_task=true delete_confirm_selection=Some(1) renaming=true "
            "status=Some(\"said \\\"hi\\\" \\\\ done\") quit=true");
}

TEST(DebugQuote, EscapesLikeADebugForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
      {"\x1b[31m", "\"\\u{1b}[31m\""},
      {"\x7f", "\"\\u{7f}\""},
      {"\xc2\x85", "\"\\u{85}\""},             // C1 control
      {"\xc2\xa0", "\"\\u{a0}\""},             // no-break space
      {"e\xcc\x81", "\"e\\u{301}\""},          // combining acute
      {"\xe2\x80\x8b", "\"\\u{200b}\""},       // zero-width space (format)
      {"\xf3\xb0\x80\x80", "\"\\u{f0000}\""},  // private use
      {"caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
      {"it's", "\"it's\""},
  };
  for (const auto& [text, quoted] : cases) {
    SCOPED_TRACE(quoted);
    EXPECT_EQ(debug_quote(text), quoted);
  }
}

TEST(RenderInputWithCursor, FixedWidthWithVisibleCursor) {
  struct Case {
    std::string text;
    std::size_t cursor;
    std::size_t width;
    std::string shown;
  };
  // The cursor mark takes the place of the character under it: "abc" with cursor 1 shows a_c, then
  // two blanks to fill width 5, with one more blank on each side. A cursor past the end is held in
  // the last slot: at width 4, "abcdef" with cursor 10 shows abc_.
  const std::vector<Case> cases = {
      {"abc", 1, 5, " a_c   "},
      {"abcdef", 10, 4, " abc_ "},
      {"", 0, 24, " _" + std::string(23, ' ') + " "},
      {"abc", 3, 5, " abc_  "},
      {"x", 0, 1, " _ "},
      {"\xe5\x85\xa8\xe5\x85\xa8", 0, 3, " _\xe5\x85\xa8  "},  // one slot per character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render_input_with_cursor(c.text, c.cursor, c.width), c.shown);
  }
}

}  // namespace
}  // namespace tallowick
