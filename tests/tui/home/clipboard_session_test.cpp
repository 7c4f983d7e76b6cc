// The clipboard copy inside a terminal session: without a display, Enter on an
// installed font's row reaches the session's own terminal as OSC 52.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "support/fake_terminal.h"
#include "support/temp_home.h"
#include "tui/session/session.h"

namespace tallowick {
namespace {

TEST(ClipboardInSession, TheSessionsTerminalTakesTheOsc52Sequence) {
  testing::HermeticHome home;
  home.set("DISPLAY", std::nullopt);
  home.set("WAYLAND_DISPLAY", std::nullopt);
  home.set("TALLOWICK_MOCK_CLIPBOARD", std::nullopt);
  testing::FakeTerminal fake;
  fake.set_size({120, 45, 0, 0});
  fake.push_input("\r");
  fake.push_input("q");

  TuiSessionParts parts;
  parts.backend = fake.backend();
  parts.startup_job = [](Sender<AppStartupOutcome> sender) {
    TuiApp app;
    InstalledFontEntry font;
    font.file_name = "demo.ttf";
    font.ttf_path = "/fonts/demo.ttf";
    app.installed_fonts.push_back(font);
    app.welcome_focus = WelcomeFocus::InstalledFontList;
    (void)sender.send(std::move(app));
  };
  parts.print_line = [](std::string_view) {};
  const Status ran = run_tui_session(std::move(parts));
  ASSERT_TRUE(ran) << ran.error().full_text();
  const std::string sequence = "\x1b]52;c;" + base64_encode("/fonts/demo.ttf") + "\x07";
  EXPECT_NE(fake.flushed().find(sequence), std::string::npos);
}

}  // namespace
}  // namespace tallowick
