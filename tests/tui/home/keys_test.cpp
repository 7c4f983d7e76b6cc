// The Home page's keys on states built in memory: the focus moves, Enter by
// focus, the character keys, Esc, the modes that take keys first, and what a
// copy of an installed-font row holds. The operations that touch disk are
// tested on real workspaces in tui/home/projects_test.cpp.
#include "tui/home/keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_home.h"
#include "tui/home/font_keys.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using term::Key;
using term::KeyCode;

// Named keys and typed characters go through separate overloads, so the literal's type picks the
// event: press(Key::Left) gives a key code, press(U'h') a character. Character literals need the U
// prefix to match char32_t exactly.
term::KeyEvent press(Key key) { return term::key_press(KeyCode::of(key)); }
term::KeyEvent press(char32_t c) { return term::char_press(c); }

// A slot made busy by hand; the returned sender keeps its job "running".
template <class Message>
Sender<Message> occupy(TaskSlot<Message>& slot) {
  // The slot gets the receiving end and the caller the sending end. Bind the result to a named
  // local, as the tests do with "running": a discarded temporary would be destroyed at the end of
  // the statement, before the key under test is pressed.
  auto [sender, receiver] = make_channel<Message>();
  slot.receiver.emplace(std::move(receiver));
  // The explicit move is needed because a structured binding is not moved implicitly on return;
  // without it the compiler would try to copy the sender.
  return std::move(sender);
}

// The third field joins label and text with a blank line between them. It is the one the copy
// tests expect back, for example "Glyph: a", an empty line, then the glyph.
SampleRow sample(std::string label, std::string text) {
  return SampleRow{label, text, label + "\n\n" + text};
}

// Three installed fonts: the first with two sample rows and an animation (4
// rows), the second with no rows of its own (1 row), the third with one
// sample row (2 rows).
std::vector<InstalledFontEntry> three_fonts() {
  // A font's own row, the one with its path, is row 0; sample rows follow and animation rows come
  // last. Here that gives 1 + 2 + 1 = 4 rows, numbered 0 to 3, and the focus table and the copy
  // test rely on those numbers.
  InstalledFontEntry first;
  first.file_name = "first.ttf";
  first.ttf_path = "/fonts/tallowick/first.ttf";
  first.sample_rows = {sample("Glyph: a", "\U000F0000"), sample("Grid: b", "\U000F0001")};
  // The three animation vectors are parallel: entry 0 of each belongs to the same animation, so
  // adding one means extending all three. The copy test expects the text from animation_details,
  // not the line or the frames.
  first.animation_lines = {"Animation: spin (standard, 8 fps, 2 frames, gray off, th 128)"};
  first.animation_frames = {InstalledAnimationFrames{{"\U000F0002", "\U000F0003"}, 8}};
  first.animation_details = {"spin frames"};
  // With no samples and no animations this font has row 0 only, so one Up or Down leaves it for a
  // neighbour. The table uses that to cross from font 0 to font 2.
  InstalledFontEntry second;
  second.file_name = "second.ttf";
  second.ttf_path = "/fonts/tallowick/second.ttf";
  InstalledFontEntry third;
  third.file_name = "third.ttf";
  third.ttf_path = "/fonts/tallowick/third.ttf";
  third.sample_rows = {sample("Glyph: c", "\U000F0010")};
  return {first, second, third};
}

// The states of the Home page the focus table distinguishes.
enum class HomeSetup {
  // Adding a value here means extending setup_name and both the switch and the font condition in
  // home_state, since each of them lists the setups by name.
  Empty,           // no projects, none open, no installed fonts
  EmptyWithFonts,  // no projects, none open, installed fonts
  Listed,          // two projects, none open, no installed fonts
  ListedWithFonts,
  OpenNested,  // two projects, the first open (deletable), installed fonts
  OpenAtRoot,  // the workspace's own project open (not deletable) and one more, no fonts
};

const char* setup_name(HomeSetup setup) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point at a
  // setup added without a name. The return after the switch covers a value outside the
  // enumerators.
  switch (setup) {
    case HomeSetup::Empty:
      return "empty";
    case HomeSetup::EmptyWithFonts:
      return "empty with fonts";
    case HomeSetup::Listed:
      return "listed";
    case HomeSetup::ListedWithFonts:
      return "listed with fonts";
    case HomeSetup::OpenNested:
      return "open nested";
    case HomeSetup::OpenAtRoot:
      return "open at root";
  }
  return "?";
}

// Builds the state from scratch on each call, so a test can alter its copy freely. Focus,
// selection and editing keep the defaults of TuiApp; tests that depend on them call place or set
// them afterwards.
TuiApp home_state(HomeSetup setup) {
  TuiApp app;
  // These paths are the starting point with no project open: manifest and project root both lie at
  // the workspace root. OpenAtRoot keeps them, because its project is the root one.
  app.workspace_root = "/ws";
  app.manifest_path = "/ws/tallowick.toml";
  app.project_root = "/ws";
  switch (setup) {
    case HomeSetup::Empty:
    case HomeSetup::EmptyWithFonts:
      break;
    case HomeSetup::Listed:
    case HomeSetup::ListedWithFonts:
    case HomeSetup::OpenNested:
      // The last field is the project's issue, empty for a project that can be opened; the
      // malformed-project test fills it in for one entry.
      app.projects = {{"/ws/alpha/tallowick.toml", "Alpha", std::nullopt},
                      {"/ws/beta/tallowick.toml", "Beta", std::nullopt}};
      break;
    case HomeSetup::OpenAtRoot:
      app.projects = {{"/ws/tallowick.toml", "Root", std::nullopt},
                      {"/ws/beta/tallowick.toml", "Beta", std::nullopt}};
      break;
  }
  if (setup == HomeSetup::OpenNested) {
    // The active manifest equals the path of projects[0], and that match is what makes Enter on
    // row 0 a rename rather than a switch. Changing either path alone would break the rename
    // tests.
    app.active_manifest = "/ws/alpha/tallowick.toml";
    // The manifest path and project root have to move along with the active manifest, or the state
    // would name one project as open and point at another.
    app.manifest_path = *app.active_manifest;
    app.project_root = "/ws/alpha";
    app.config.font_name = "Alpha";
  } else if (setup == HomeSetup::OpenAtRoot) {
    app.active_manifest = "/ws/tallowick.toml";
    app.config.font_name = "Root";
  }
  // OpenAtRoot is left out on purpose of the table: it gives an open project with no font list
  // below it, the case where Down from the lower creation buttons stays put.
  if (setup == HomeSetup::EmptyWithFonts || setup == HomeSetup::ListedWithFonts ||
      setup == HomeSetup::OpenNested) {
    app.installed_fonts = three_fonts();
  }
  return app;
}

// Everything a focus move may change.
struct Spot {
  // The defaults let the helpers below name only what a case cares about. Fields are filled by
  // position, so reordering them silently changes what the helpers and spot_of build wherever the
  // types still fit.
  WelcomeFocus focus = WelcomeFocus::CreateInput;
  std::size_t project = 0;
  HomeWorkflowKind picker = HomeWorkflowKind::Glyph;
  std::size_t font = 0;
  std::size_t row = 0;
  bool uninstall = false;
  View tab = View::Welcome;
  // The defaulted comparison covers every field, so a move that also disturbs an unrelated
  // selection fails its case. A field added here is compared automatically but must also be added
  // to place, spot_of and PrintTo.
  bool operator==(const Spot&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Spot. Enums are printed as their integer values, which is how a failing case has to be read.
void PrintTo(const Spot& spot, std::ostream* os) {
  *os << "{focus " << int(spot.focus) << ", project " << spot.project << ", picker "
      << int(spot.picker) << ", font " << spot.font << ", row " << spot.row << ", uninstall "
      << spot.uninstall << ", tab " << int(spot.tab) << "}";
}

// Writes all seven fields, so a case never depends on the defaults of TuiApp for them. It leaves
// editing, status, the dialog and the task slots alone; a test sets those itself.
void place(TuiApp& app, const Spot& spot) {
  app.welcome_focus = spot.focus;
  app.selected_project = spot.project;
  app.picker_kind = spot.picker;
  app.selected_installed_font = spot.font;
  app.installed_font_row = spot.row;
  app.uninstall_selected = spot.uninstall;
  app.tab_cursor = spot.tab;
}

// The inverse of place: reading back right after placing gives the same Spot. The values are
// listed in the declaration order of Spot.
Spot spot_of(const TuiApp& app) {
  return Spot{
      app.welcome_focus,      app.selected_project,   app.picker_kind, app.selected_installed_font,
      app.installed_font_row, app.uninstall_selected, app.tab_cursor};
}

using F = WelcomeFocus;
using K = HomeWorkflowKind;

// Everything but the focus stays at its default, so an expected at(...) also states that project
// 0, font 0 and row 0 are selected and the uninstall button is not.
Spot at(F focus) { return Spot{focus}; }
Spot project(std::size_t index) { return Spot{F::ProjectList, index}; }
Spot buttons(K kind) { return Spot{F::HomeCreateButtons, 0, kind}; }
// The font and row are separate indexes: font_row(0, 3) is the animation row of the first font,
// and font_row(1, 0) is the next row down on screen order.
Spot font_row(std::size_t font, std::size_t row, bool uninstall = false) {
  return Spot{F::InstalledFontList, 0, K::Glyph, font, row, uninstall};
}
Spot tabs(View tab) { return Spot{F::PanelTabs, 0, K::Glyph, 0, 0, false, tab}; }
// The with_ helpers take the Spot by value and return the changed copy, so they can be nested and
// leave a shared value such as first_font untouched.
Spot with_project(Spot spot, std::size_t index) {
  spot.project = index;
  return spot;
}
Spot with_picker(Spot spot, K kind) {
  spot.picker = kind;
  return spot;
}
Spot with_tab(Spot spot, View tab) {
  spot.tab = tab;
  return spot;
}

TEST(HomeKeys, EveryFocusMovesAsTheFocusTableSays) {
  // Both ends are whole Spots, so "to" also says which selections survive the move and which are
  // reset, not just where the focus lands.
  struct Case {
    HomeSetup setup;
    Spot from;
    Key key;
    Spot to;
  };
  const Spot first_font = font_row(0, 0);
  // The far ends matter most. From font_row(1, 0) Up lands on font_row(0, 3), the last of the
  // first font's four rows, and Down from font_row(2, 1) stays because no row follows. Entering a
  // list from outside may reset it: Down from the tabs with project 1 selected gives project 0,
  // while Down from the verbose-paths switch keeps project 1. Entering the fonts from the create
  // input drops font 2, row 1 and the uninstall flag for font 0, row 0. The creation buttons form
  // a two by two grid, with the animated kinds in the lower row.
  const std::vector<Case> cases = {
      // The tab bar.
      {HomeSetup::Empty, tabs(View::Glyphs), Key::Left, tabs(View::Welcome)},
      {HomeSetup::Empty, tabs(View::Welcome), Key::Right, tabs(View::Glyphs)},
      {HomeSetup::Empty, tabs(View::Glyphs), Key::Up, tabs(View::Glyphs)},
      {HomeSetup::Listed, with_project(tabs(View::Welcome), 1), Key::Down, project(0)},
      {HomeSetup::Empty, tabs(View::Welcome), Key::Down, at(F::VerbosePathsToggle)},
      // The verbose-paths switch.
      {HomeSetup::Listed, with_project(at(F::VerbosePathsToggle), 1), Key::Left, project(0)},
      {HomeSetup::Empty, at(F::VerbosePathsToggle), Key::Left, at(F::CreateInput)},
      {HomeSetup::Empty, at(F::VerbosePathsToggle), Key::Right, at(F::VerbosePathsToggle)},
      {HomeSetup::Empty, with_tab(at(F::VerbosePathsToggle), View::Glyphs), Key::Up,
       tabs(View::Welcome)},
      {HomeSetup::OpenNested, at(F::VerbosePathsToggle), Key::Down, at(F::InstallButton)},
      {HomeSetup::Listed, with_project(at(F::VerbosePathsToggle), 1), Key::Down, project(1)},
      {HomeSetup::Empty, at(F::VerbosePathsToggle), Key::Down, at(F::CreateInput)},
      // The project list.
      {HomeSetup::OpenNested, project(1), Key::Left, project(1)},
      {HomeSetup::OpenNested, project(1), Key::Right, with_project(at(F::InstallButton), 1)},
      {HomeSetup::Listed, project(1), Key::Right, project(1)},
      {HomeSetup::Listed, project(1), Key::Up, project(0)},
      {HomeSetup::Listed, with_tab(project(0), View::Glyphs), Key::Up, tabs(View::Welcome)},
      {HomeSetup::Listed, project(0), Key::Down, project(1)},
      {HomeSetup::Listed, project(1), Key::Down, with_project(at(F::CreateInput), 1)},
      // The create input.
      {HomeSetup::OpenNested, at(F::CreateInput), Key::Left, at(F::CreateInput)},
      {HomeSetup::OpenNested, at(F::CreateInput), Key::Right, buttons(K::AnimatedGlyph)},
      {HomeSetup::Listed, at(F::CreateInput), Key::Right, at(F::VerbosePathsToggle)},
      {HomeSetup::Listed, at(F::CreateInput), Key::Up, project(1)},
      {HomeSetup::Empty, at(F::CreateInput), Key::Up, at(F::VerbosePathsToggle)},
      {HomeSetup::ListedWithFonts, Spot{F::CreateInput, 0, K::Glyph, 2, 1, true}, Key::Down,
       first_font},
      {HomeSetup::Listed, at(F::CreateInput), Key::Down, at(F::CreateInput)},
      // The four creation buttons.
      {HomeSetup::OpenNested, buttons(K::GridGlyph), Key::Left, buttons(K::Glyph)},
      {HomeSetup::OpenNested, buttons(K::AnimatedGridGlyph), Key::Left, buttons(K::AnimatedGlyph)},
      {HomeSetup::OpenNested, buttons(K::Glyph), Key::Left, at(F::CreateInput)},
      {HomeSetup::OpenNested, buttons(K::AnimatedGlyph), Key::Left,
       with_picker(at(F::CreateInput), K::AnimatedGlyph)},
      {HomeSetup::OpenNested, buttons(K::Glyph), Key::Right, buttons(K::GridGlyph)},
      {HomeSetup::OpenNested, buttons(K::GridGlyph), Key::Right, buttons(K::GridGlyph)},
      {HomeSetup::OpenNested, buttons(K::AnimatedGlyph), Key::Right, buttons(K::AnimatedGridGlyph)},
      {HomeSetup::OpenNested, buttons(K::AnimatedGridGlyph), Key::Right,
       buttons(K::AnimatedGridGlyph)},
      {HomeSetup::OpenNested, buttons(K::Glyph), Key::Up, at(F::InstallButton)},
      {HomeSetup::OpenNested, buttons(K::GridGlyph), Key::Up,
       with_picker(at(F::DeleteProjectButton), K::GridGlyph)},
      {HomeSetup::OpenNested, buttons(K::AnimatedGlyph), Key::Up, buttons(K::Glyph)},
      {HomeSetup::OpenNested, buttons(K::AnimatedGridGlyph), Key::Up, buttons(K::GridGlyph)},
      {HomeSetup::OpenNested, buttons(K::Glyph), Key::Down, buttons(K::AnimatedGlyph)},
      {HomeSetup::OpenNested, buttons(K::GridGlyph), Key::Down, buttons(K::AnimatedGridGlyph)},
      {HomeSetup::OpenNested, buttons(K::AnimatedGlyph), Key::Down,
       with_picker(first_font, K::AnimatedGlyph)},
      {HomeSetup::OpenNested, buttons(K::AnimatedGridGlyph), Key::Down,
       with_picker(first_font, K::AnimatedGridGlyph)},
      {HomeSetup::OpenAtRoot, buttons(K::AnimatedGlyph), Key::Down, buttons(K::AnimatedGlyph)},
      // The install button.
      {HomeSetup::OpenNested, at(F::InstallButton), Key::Left, at(F::CreateInput)},
      {HomeSetup::OpenNested, at(F::InstallButton), Key::Right, at(F::DeleteProjectButton)},
      {HomeSetup::OpenAtRoot, at(F::InstallButton), Key::Right, at(F::InstallButton)},
      {HomeSetup::ListedWithFonts, at(F::InstallButton), Key::Right, at(F::CreateInput)},
      {HomeSetup::OpenNested, at(F::InstallButton), Key::Up, at(F::VerbosePathsToggle)},
      {HomeSetup::OpenNested, with_picker(at(F::InstallButton), K::AnimatedGridGlyph), Key::Down,
       buttons(K::Glyph)},
      {HomeSetup::ListedWithFonts, at(F::InstallButton), Key::Down, first_font},
      {HomeSetup::Listed, at(F::InstallButton), Key::Down, at(F::InstallButton)},
      // The delete button.
      {HomeSetup::OpenNested, at(F::DeleteProjectButton), Key::Left, at(F::InstallButton)},
      {HomeSetup::OpenNested, at(F::DeleteProjectButton), Key::Right, at(F::DeleteProjectButton)},
      {HomeSetup::OpenNested, at(F::DeleteProjectButton), Key::Up, at(F::VerbosePathsToggle)},
      {HomeSetup::OpenNested, at(F::DeleteProjectButton), Key::Down, buttons(K::GridGlyph)},
      {HomeSetup::ListedWithFonts, at(F::DeleteProjectButton), Key::Down, first_font},
      {HomeSetup::Listed, at(F::DeleteProjectButton), Key::Down, at(F::DeleteProjectButton)},
      // The installed fonts: the uninstall button of a font's own row.
      {HomeSetup::OpenNested, font_row(0, 0), Key::Right, font_row(0, 0, true)},
      {HomeSetup::OpenNested, font_row(0, 0, true), Key::Left, font_row(0, 0)},
      {HomeSetup::OpenNested, font_row(0, 1), Key::Right, font_row(0, 1)},
      // Up, across fonts and out of the list.
      {HomeSetup::OpenNested, font_row(0, 2), Key::Up, font_row(0, 1)},
      {HomeSetup::OpenNested, font_row(2, 0), Key::Up, font_row(1, 0)},
      {HomeSetup::OpenNested, font_row(1, 0, true), Key::Up, font_row(0, 3)},
      {HomeSetup::OpenNested, font_row(0, 0, true), Key::Up,
       Spot{F::InstallButton, 0, K::Glyph, 0, 0, false}},
      {HomeSetup::ListedWithFonts, font_row(0, 0), Key::Up,
       Spot{F::ProjectList, 0, K::Glyph, 0, 0, false}},
      {HomeSetup::EmptyWithFonts, font_row(0, 0), Key::Up,
       Spot{F::VerbosePathsToggle, 0, K::Glyph, 0, 0, false}},
      // Down, from the uninstall button and across fonts.
      {HomeSetup::OpenNested, font_row(0, 0, true), Key::Down, font_row(0, 1)},
      {HomeSetup::OpenNested, font_row(1, 0, true), Key::Down, font_row(1, 0)},
      {HomeSetup::OpenNested, font_row(0, 1), Key::Down, font_row(0, 2)},
      {HomeSetup::OpenNested, font_row(0, 3), Key::Down, font_row(1, 0)},
      {HomeSetup::OpenNested, font_row(1, 0), Key::Down, font_row(2, 0)},
      {HomeSetup::OpenNested, font_row(2, 1), Key::Down, font_row(2, 1)},
  };
  for (const Case& c : cases) {
    // The trace gives setup, starting focus and key as numbers, enough to find the row, since the
    // cases have no names of their own.
    SCOPED_TRACE(std::string(setup_name(c.setup)) + ", focus " + std::to_string(int(c.from.focus)) +
                 ", key " + std::to_string(int(c.key)));
    // A new state for each case keeps one move from leaking into the next, so rows can be added or
    // reordered freely.
    TuiApp app = home_state(c.setup);
    place(app, c.from);
    // The handler must report the key as taken even where the focus does not move, as with Down on
    // the last font row. This is an ASSERT, so a failure ends the whole test and later cases do
    // not run; the EXPECT lines below let the loop go on.
    ASSERT_TRUE(handle_welcome_key(app, press(c.key)));
    EXPECT_EQ(spot_of(app), c.to);
    EXPECT_FALSE(app.quit);
    EXPECT_FALSE(app.status.has_value());
  }
}

TEST(HomeKeys, HJKLMoveLikeTheArrowsOnlyWhileNotTyping) {
  // With nothing listed: Down from the tabs reaches the switch, Down again the
  // input, Right goes back to the switch, Left to the input.
  TuiApp app = home_state(HomeSetup::Empty);
  // One state runs through all the steps, so each letter starts where the previous one ended and
  // the order of the list matters.
  place(app, tabs(View::Welcome));
  const std::vector<std::pair<char32_t, WelcomeFocus>> steps = {
      {U'j', F::VerbosePathsToggle}, {U'j', F::CreateInput},        {U'l', F::VerbosePathsToggle},
      {U'h', F::CreateInput},        {U'k', F::VerbosePathsToggle}, {U'k', F::PanelTabs},
  };
  for (const auto& [c, focus] : steps) {
    ASSERT_TRUE(handle_welcome_key(app, press(c)));
    EXPECT_EQ(app.welcome_focus, focus) << char(c);
  }

  // While typing, the letters are text and the arrows edit it.
  app = home_state(HomeSetup::Listed);
  place(app, at(F::CreateInput));
  // The editing flag, not the focus alone, turns letters into text; the same focus with the flag
  // off is covered in the next test.
  app.editing = true;
  // The eight letters include ones that move, quit, rescan or install when not typing, so a
  // shortcut that still fired here would show up in the text, the focus or the quit flag.
  for (char32_t c : {U'h', U'j', U'k', U'l', U'q', U'R', U'i', U'3'}) {
    ASSERT_TRUE(handle_welcome_key(app, press(c)));
  }
  // After "hjklqRi3" the cursor is at 8. Two Lefts bring it to 6, Up changes nothing, and
  // Backspace removes the character before it, 'R' at index 5. That leaves "hjklqi3" with the
  // cursor at 5.
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Left)));
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Left)));
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Up)));
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Backspace)));
  EXPECT_EQ(app.input.value, "hjklqi3");
  EXPECT_EQ(app.input.cursor, 5u);
  EXPECT_EQ(app.welcome_focus, F::CreateInput);
  EXPECT_TRUE(app.editing);
  EXPECT_FALSE(app.quit);
}

TEST(HomeKeys, TheCreateInputTakesOnlyNameCharacters) {
  TuiApp app = home_state(HomeSetup::Listed);
  place(app, at(F::CreateInput));
  app.editing = true;
  // Accepted and rejected characters alternate, so a rejected one must leave the text and the
  // typing state intact for the next. Of the twelve only the ASCII letters, the digit, '-', '.'
  // and '_' remain; separators, the space and the non-ASCII characters are dropped, yet each key
  // still counts as handled.
  for (char32_t c :
       {U'a', U'/', U'Z', U' ', U'0', U'\\', U'-', U'\u00e9', U'.', U':', U'_', U'\U0001F600'}) {
    ASSERT_TRUE(handle_welcome_key(app, press(c)));
  }
  EXPECT_EQ(app.input.value, "aZ0-._");

  // Without text focus nothing reaches the input.
  app.editing = false;
  ASSERT_TRUE(handle_welcome_key(app, press(U'x')));
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Backspace)));
  EXPECT_EQ(app.input.value, "aZ0-._");
}

TEST(HomeKeys, EnterActsOnTheFocusedControl) {
  {
    SCOPED_TRACE("tabs: the highlighted tab opens, Glyphs with its tab bar focused");
    TuiApp app = home_state(HomeSetup::Listed);
    place(app, tabs(View::Glyphs));
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_EQ(app.view, View::Glyphs);
    EXPECT_EQ(app.glyphs_focus, GlyphsFocus::PanelTabs);
  }
  {
    SCOPED_TRACE("verbose paths");
    TuiApp app = home_state(HomeSetup::Listed);
    place(app, at(F::VerbosePathsToggle));
    // Typing is switched on beforehand to show that Enter on another control ends it.
    app.editing = true;
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_TRUE(app.verbose_paths);
    EXPECT_FALSE(app.editing);
    EXPECT_EQ(app.status, "verbose paths enabled");
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_EQ(app.status, "verbose paths disabled");
  }
  {
    SCOPED_TRACE("a malformed project");
    TuiApp app = home_state(HomeSetup::Listed);
    // Any issue on the entry should stop the switch before a task starts, which is why the slot is
    // checked as well as the message.
    app.projects[1].issue = "malformed manifest";
    place(app, project(1));
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_EQ(app.status, "cannot open project: manifest is malformed; fix tallowick.toml");
    EXPECT_FALSE(app.project_switch_task.busy());
  }
  {
    SCOPED_TRACE("the open project starts a rename with its font name");
    TuiApp app = home_state(HomeSetup::OpenNested);
    // The font name is made to differ from the listed name "Alpha", so the test can tell which of
    // the two the rename starts from: it is the one in the config.
    app.config.font_name = "Alpha Font";
    place(app, project(0));
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    ASSERT_TRUE(app.renaming.has_value());
    EXPECT_EQ(*app.renaming, term::TextInput("Alpha Font"));
    EXPECT_EQ(app.rename_target, "Alpha Font");
    EXPECT_EQ(app.status, "renaming project...");
  }
  {
    SCOPED_TRACE("an index past the list does nothing");
    TuiApp app = home_state(HomeSetup::Listed);
    // The list has two entries, so index 5 is out of range. Enter must check the bound before
    // reading the project, but it still ends typing.
    place(app, project(5));
    app.editing = true;
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_FALSE(app.editing);
    EXPECT_FALSE(app.status.has_value());
    EXPECT_FALSE(app.project_switch_task.busy());
  }
  {
    SCOPED_TRACE("the create input: Enter starts typing, Enter on blank text stops it");
    TuiApp app = home_state(HomeSetup::Listed);
    place(app, at(F::CreateInput));
    app.status = "old";
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_TRUE(app.editing);
    EXPECT_FALSE(app.status.has_value());
    // Spaces and a tab count as blank, so no project is created. The text itself is kept rather
    // than cleared, as the last check of this block shows.
    app.input = term::TextInput(" \t ");
    app.status = "old";
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_FALSE(app.editing);
    EXPECT_FALSE(app.status.has_value());
    EXPECT_EQ(app.input.value, " \t ");
  }
  {
    SCOPED_TRACE("install without a project");
    TuiApp app = home_state(HomeSetup::Listed);
    place(app, at(F::InstallButton));
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_EQ(app.status, "create a project in Home or relaunch with --manifest before installing");
  }
  {
    SCOPED_TRACE("delete of a project that is not nested");
    TuiApp app = home_state(HomeSetup::OpenAtRoot);
    place(app, at(F::DeleteProjectButton));
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_EQ(app.status, "only nested workspace projects can be deleted from Home");
    EXPECT_FALSE(app.delete_confirm_selection.has_value());
  }
  {
    SCOPED_TRACE("delete of a nested project opens the dialog on CANCEL");
    TuiApp app = home_state(HomeSetup::OpenNested);
    place(app, at(F::DeleteProjectButton));
    app.status = "old";
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    // Selection 0 is CANCEL and 1 is the deletion, so a second Enter pressed by reflex cancels. An
    // empty optional means that no dialog is open.
    EXPECT_EQ(app.delete_confirm_selection, 0);
    EXPECT_FALSE(app.status.has_value());
  }
  {
    SCOPED_TRACE("the uninstall button while a font task runs");
    TuiApp app = home_state(HomeSetup::OpenNested);
    place(app, font_row(1, 0, true));
    // The install slot also blocks uninstalling: the two share the one busy check for font
    // operations. The sender has to live until after the key press.
    auto running = occupy(app.install_task);
    ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
    EXPECT_EQ(app.status, "font operation is in progress; wait before uninstalling");
  }
}

TEST(HomeKeys, CharacterKeysWithoutTextFocus) {
  {
    SCOPED_TRACE("3 and 4 need an open project");
    TuiApp app = home_state(HomeSetup::Listed);
    // No message appears and no workflow step begins, so without a project these keys are ignored
    // rather than refused with a status.
    for (char32_t c : {U'3', U'4'}) ASSERT_TRUE(handle_welcome_key(app, press(c)));
    EXPECT_FALSE(app.status.has_value());
    EXPECT_EQ(app.workflow_step, HomeWorkflowStep::None);
  }
  {
    SCOPED_TRACE("i installs");
    TuiApp app = home_state(HomeSetup::Listed);
    ASSERT_TRUE(handle_welcome_key(app, press(U'i')));
    EXPECT_EQ(app.status, "create a project in Home or relaunch with --manifest before installing");
  }
  {
    SCOPED_TRACE("R waits for a font task");
    TuiApp app = home_state(HomeSetup::OpenNested);
    auto running = occupy(app.install_task);
    // A copy taken before the key press; comparing it afterwards shows that the refused rescan
    // left the list as it was.
    const auto fonts = app.installed_fonts;
    ASSERT_TRUE(handle_welcome_key(app, press(U'R')));
    EXPECT_EQ(app.status, "a background task is in progress; wait before rescanning");
    EXPECT_EQ(app.installed_fonts, fonts);
  }
  {
    SCOPED_TRACE("r and other letters do nothing; q quits");
    TuiApp app = home_state(HomeSetup::OpenNested);
    // Shortcuts are case-sensitive: 'R' rescans, while 'r' does nothing, and 'Q' and 'I' do not
    // stand in for 'q' and 'i'.
    for (char32_t c : {U'r', U'x', U'Q', U'I'}) ASSERT_TRUE(handle_welcome_key(app, press(c)));
    EXPECT_FALSE(app.status.has_value());
    EXPECT_FALSE(app.quit);
    ASSERT_TRUE(handle_welcome_key(app, press(U'q')));
    EXPECT_TRUE(app.quit);
  }
}

TEST(HomeKeys, EscLeavesTheInputFirstAndQuitsOtherwise) {
  TuiApp app = home_state(HomeSetup::Listed);
  place(app, at(F::CreateInput));
  app.editing = true;
  app.status = "typing";
  // The first Esc only stops typing and clears the message; it takes a second one, with typing
  // off, to quit.
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Esc)));
  EXPECT_FALSE(app.editing);
  EXPECT_FALSE(app.status.has_value());
  EXPECT_FALSE(app.quit);
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Esc)));
  EXPECT_TRUE(app.quit);
}

TEST(HomeKeys, WhileAProjectSwitchRunsOnlyQuitAndEscAct) {
  // An empty status means that the key must leave no message, which sets the keys that still act
  // apart from those answered with the busy text.
  struct Case {
    term::KeyEvent key;
    bool editing;
    std::optional<std::string> status;
    bool quit;
    bool still_editing;
  };
  const std::string busy = "project switch in progress...";
  const std::vector<Case> cases = {
      {press(Key::Enter), false, busy, false, false},
      {press(U'R'), false, busy, false, false},
      {press(U'i'), false, busy, false, false},
      {press(Key::Down), false, busy, false, false},
      {press(U'q'), false, std::nullopt, true, false},
      {press(U'q'), true, std::nullopt, false, true},
      {press(Key::Esc), true, std::nullopt, false, false},
      {press(Key::Esc), false, std::nullopt, true, false},
      {press(U'a'), true, busy, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(term::describe(c.key) + (c.editing ? " typing" : ""));
    // A project is open in this setup, so 'i' would have something to install; the check on the
    // install slot below then shows that the switch held it back.
    TuiApp app = home_state(HomeSetup::OpenNested);
    place(app, at(F::CreateInput));
    app.editing = c.editing;
    auto running = occupy(app.project_switch_task);
    ASSERT_TRUE(handle_welcome_key(app, c.key));
    EXPECT_EQ(app.status, c.status);
    EXPECT_EQ(app.quit, c.quit);
    EXPECT_EQ(app.editing, c.still_editing);
    EXPECT_EQ(app.welcome_focus, F::CreateInput);
    EXPECT_FALSE(app.install_task.busy());
  }
  // 'q' while typing is text.
  TuiApp app = home_state(HomeSetup::OpenNested);
  place(app, at(F::CreateInput));
  app.editing = true;
  auto running = occupy(app.project_switch_task);
  // The table shows only that 'q' neither quits nor ends typing; this checks that the character
  // reaches the input.
  ASSERT_TRUE(handle_welcome_key(app, press(U'q')));
  EXPECT_EQ(app.input.value, "q");
}

TEST(HomeKeys, TheDeleteDialogTakesEveryKeyAndYFollowsTheSelection) {
  struct Case {
    // The value before the key, 0 for CANCEL and 1 for the deletion. 'y' acts like Enter on this
    // value, so 'y' on 0 cancels instead of confirming.
    uint8_t selection;
    term::KeyEvent key;
    std::optional<uint8_t> selection_after;
    std::optional<std::string> status;
  };
  const std::string canceled = "project deletion canceled";
  // No project is open, so a confirmed deletion stops at its first refusal.
  const std::string attempted = "no active project selected";
  // The status tells three outcomes apart: a message when the dialog closes, none when the
  // selection moves, and "before" when the key is swallowed without effect. 'q' closes the dialog
  // here and does not quit.
  const std::vector<Case> cases = {
      {0, press(Key::Enter), std::nullopt, canceled},
      {0, press(U'y'), std::nullopt, canceled},
      {1, press(Key::Enter), std::nullopt, attempted},
      {1, press(U'y'), std::nullopt, attempted},
      {1, press(Key::Left), 0, std::nullopt},
      {1, press(U'h'), 0, std::nullopt},
      {0, press(Key::Right), 1, std::nullopt},
      {0, press(U'l'), 1, std::nullopt},
      {1, press(Key::Esc), std::nullopt, canceled},
      {1, press(U'n'), std::nullopt, canceled},
      {1, press(U'q'), std::nullopt, canceled},
      {1, press(U'x'), 1, "before"},
      {0, press(Key::Tab), 0, "before"},
      {1, press(Key::Down), 1, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(term::describe(c.key) + " on " + std::to_string(c.selection));
    // Two projects are listed but none is active, so even the confirmed cases end at the refusal
    // and touch no files.
    TuiApp app = home_state(HomeSetup::Listed);
    app.delete_confirm_selection = c.selection;
    app.status = "before";
    // With the project list focused on its second entry, a key that slipped past the dialog could
    // move the focus; it has to stay on the list.
    place(app, project(1));
    ASSERT_TRUE(handle_welcome_key(app, c.key));
    EXPECT_EQ(app.delete_confirm_selection, c.selection_after);
    EXPECT_EQ(app.status, c.status);
    EXPECT_FALSE(app.quit);
    EXPECT_EQ(app.welcome_focus, F::ProjectList);
  }
}

TEST(HomeKeys, DeletingAProjectThatIsNotNestedIsRefusedInTheDialog) {
  TuiApp app = home_state(HomeSetup::OpenAtRoot);
  // The dialog is opened by hand because the delete button refuses to open it for this project.
  // The confirmation therefore makes its own check, with its own message, and leaves the project
  // open.
  app.delete_confirm_selection = 1;
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
  EXPECT_EQ(app.status, "active project is not deletable from this workspace");
  EXPECT_FALSE(app.delete_confirm_selection.has_value());
  EXPECT_TRUE(app.active_manifest.has_value());
}

TEST(HomeKeys, TheRenameInputTakesNameCharactersAndEscCancels) {
  TuiApp app = home_state(HomeSetup::OpenNested);
  place(app, project(0));
  // Row 0 is the open project, so Enter starts the rename with "Alpha" as its text.
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
  ASSERT_TRUE(app.renaming.has_value());
  // Every key goes to the rename, whatever the focus: no moves, no quitting.
  for (term::KeyEvent key : {press(Key::End), press(U'-'), press(U'2'), press(U' '), press(U'/'),
                             press(U'q'), press(Key::Up), press(Key::Tab), press(Key::Home),
                             press(Key::Delete), press(Key::Right), press(U'_')}) {
    ASSERT_TRUE(handle_welcome_key(app, key));
  }
  EXPECT_EQ(app.renaming->value, "l_pha-2q");
  EXPECT_EQ(app.welcome_focus, F::ProjectList);
  EXPECT_FALSE(app.quit);
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Backspace)));
  EXPECT_EQ(app.renaming->value, "lpha-2q");

  ASSERT_TRUE(handle_welcome_key(app, press(Key::Esc)));
  // The input and its target are set together when a rename starts and must be cleared together
  // when it ends.
  EXPECT_FALSE(app.renaming.has_value());
  EXPECT_FALSE(app.rename_target.has_value());
  EXPECT_EQ(app.status, "rename canceled");
  EXPECT_FALSE(app.quit);
}

TEST(HomeKeys, CopyLabelsCountRowsFromZeroWithTheFontIndexInFront) {
  struct Case {
    std::size_t font;
    std::size_t row;
    std::optional<InstalledRowCopy> copy;
  };
  // Row 0 is the path, so a sample's index is the row minus 1 and an animation's is the row minus
  // 1 minus the number of samples. For font 0, row 3 gives 3 - 1 - 2 = 0, "0-animation-0", and row
  // 4 would be animation 1, which does not exist. The label begins with the font's index in the
  // list, not its name.
  const std::vector<Case> cases = {
      {0, 0, InstalledRowCopy{"/fonts/tallowick/first.ttf", "0-path"}},
      {0, 1, InstalledRowCopy{"Glyph: a\n\n\U000F0000", "0-sample-0"}},
      {0, 2, InstalledRowCopy{"Grid: b\n\n\U000F0001", "0-sample-1"}},
      {0, 3, InstalledRowCopy{"spin frames", "0-animation-0"}},
      {0, 4, std::nullopt},  // no animation 1
      {1, 0, InstalledRowCopy{"/fonts/tallowick/second.ttf", "1-path"}},
      {2, 1, InstalledRowCopy{"Glyph: c\n\n\U000F0010", "2-sample-0"}},
      {3, 0, std::nullopt},  // past the list
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.font) + "/" + std::to_string(c.row));
    TuiApp app = home_state(HomeSetup::OpenNested);
    place(app, font_row(c.font, c.row));
    EXPECT_EQ(installed_row_copy(app), c.copy);
  }
  // A row without text copies nothing.
  TuiApp app = home_state(HomeSetup::OpenNested);
  // Only the detail is emptied; label and text stay filled. The detail alone therefore decides
  // whether a sample row can be copied.
  app.installed_fonts[2].sample_rows[0].detail.clear();
  place(app, font_row(2, 1));
  EXPECT_EQ(installed_row_copy(app), std::nullopt);
}

TEST(HomeKeys, EnterOnAnInstalledFontRowCopiesIt) {
  // Declared before the app, so it is destroyed after it and covers both halves of the test.
  testing::HermeticHome home;
  // This has to be set before Enter is pressed, since that key press is what reaches the
  // clipboard.
  home.set("TALLOWICK_MOCK_CLIPBOARD", "");
  TuiApp app = home_state(HomeSetup::OpenNested);
  place(app, font_row(2, 1));
  app.editing = true;
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
  EXPECT_EQ(app.status, "copied to clipboard");
  // An ASSERT, because the next line dereferences the notice. Its label is the one
  // installed_row_copy gives for the row: font 2, first sample.
  ASSERT_TRUE(app.clipboard_notice.has_value());
  EXPECT_EQ(app.clipboard_notice->label, "2-sample-0");
  EXPECT_FALSE(app.editing);

  // An empty row: nothing happens.
  app = home_state(HomeSetup::OpenNested);
  // Font 0 has rows 0 to 3, so row 4 has nothing to copy, and Enter must leave both the status and
  // the notice empty.
  place(app, font_row(0, 4));
  ASSERT_TRUE(handle_welcome_key(app, press(Key::Enter)));
  EXPECT_FALSE(app.status.has_value());
  EXPECT_FALSE(app.clipboard_notice.has_value());
}

}  // namespace
}  // namespace tallowick
