/*
 * Runs the file picker against fake dialog programs and checks the exact command line per platform
 * and workflow kind, which program's answer counts, and what reaches the import. The fixture puts
 * shell scripts on PATH; run_file_picker starts them, and the paths they print go through the
 * import slots of app_ to recording functions that store the payload. Tests that expect an import
 * install those functions before the pick and read the payloads through imported(), which polls
 * both slots until they are idle. A pick, a cancel and a failure are told apart by the returned
 * result together with status and workflow_error.
 */
#include "tui/workflow/file_picker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/fake_programs.h"
#include "support/result_matchers.h"
#include "support/temp_home.h"
#include "tui/jobs/import_polls.h"
#include "tui/jobs/imports.h"
#include "tui/model/load.h"
#include "tui/state_fixtures.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using testing::FailsWith;
using testing::FakePrograms;
using testing::shell_quote;
using Calls = std::vector<std::vector<std::string>>;

// Compared byte for byte, last newline included. It prints one path per line, and prints nothing
// unless the dialog answers OK, which is why empty output with exit code 0 has to count as a
// cancel.
constexpr std::string_view kGlyphScript =
    "Add-Type -AssemblyName System.Windows.Forms | Out-Null\n"
    "$dialog = New-Object System.Windows.Forms.OpenFileDialog\n"
    "$dialog.Title = 'Pick source images for tallowick'\n"
    "$dialog.Filter = 'Supported "
    "images|*.png;*.jpg;*.jpeg;*.webp;*.bmp;*.gif;*.svg;*.avif|All files|*.*'\n"
    "$dialog.Multiselect = $true\n"
    "$dialog.CheckFileExists = $true\n"
    "$dialog.CheckPathExists = $true\n"
    "$dialog.RestoreDirectory = $true\n"
    "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) {\n"
    "$dialog.FileNames | ForEach-Object { [Console]::Out.WriteLine($_) }\n"
    "}\n";

// The zenity and kdialog filters want patterns separated by spaces, while the Windows script
// separates the same extensions with semicolons. The order matters, since the arguments are
// compared as text.
constexpr std::string_view kImages = "*.png *.jpg *.jpeg *.webp *.bmp *.gif *.svg *.avif";
// Here gif stands after avif and before the video types, not after bmp as in the image list, so
// neither list can be built by extending the other.
constexpr std::string_view kMedia =
    "*.png *.jpg *.jpeg *.webp *.bmp *.svg *.avif *.gif *.mp4 *.mov *.mkv *.webm *.avi *.m4v";
// The same text answers a missing display and missing programs, so a test that expects it must
// control both conditions.
constexpr std::string_view kLinuxMissing =
    "file picker needs `zenity` or `kdialog` and a graphical display; drop or paste files into "
    "the terminal instead";

// A project open on Home with a creation workflow in its import step, fake
// dialog programs alone on PATH, and the imports recorded instead of run.
class FilePickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path manifest = testing::write_tui_manifest(home_.work() / "proj", "Demo");
    Result<TuiApp> loaded = load_app_state(home_.work(), manifest, {});
    // A fatal failure in SetUp keeps the test body from running, so no test works on an app_ that
    // was never loaded.
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    app_ = std::move(*loaded);
    open_workflow(HomeWorkflowKind::Glyph);
    // One display variable is enough for the Linux picker. The other is unset so that the outcome
    // does not depend on the desktop the tests run under.
    home_.set("DISPLAY", ":0");
    home_.set("WAYLAND_DISPLAY", std::nullopt);
  }

  // Plants an old error on purpose: a pick that starts an import has to clear it, and a cancel has
  // to leave it in place.
  void open_workflow(HomeWorkflowKind kind) {
    app_.workflow_step = HomeWorkflowStep::Import;
    app_.workflow_kind = kind;
    app_.workflow_error = "earlier error";
  }

  // Both functions capture this and append under lock_, so they may run on another thread than the
  // test. The fixture must therefore outlive a started import, which imported() ensures by waiting
  // for the slots.
  ImportJobFunctions recording_imports() {
    ImportJobFunctions functions;
    functions.import_dropped_files = [this](const fs::path&, std::string_view payload,
                                            const AnimationImportProcessingOptions&,
                                            ImportRecord&) -> Result<FileImportSummary> {
      std::lock_guard guard(lock_);
      payloads_.emplace_back(payload);
      return FileImportSummary{};
    };
    functions.import_animation_media = [this](const fs::path&, std::string_view payload,
                                              const AnimationImportProcessingOptions&,
                                              ImportRecord&) -> Result<MediaImportReport> {
      std::lock_guard guard(lock_);
      payloads_.emplace_back(payload);
      // An error is a sufficient answer, because the payload is already stored and the tests check
      // the status before imported() polls this answer in.
      return fail("recorded");
    };
    return functions;
  }

  // Waits (bounded) until both import slots have answered, then returns what
  // the imports received.
  std::vector<std::string> imported() {
    // Both slots are polled whatever the kind, so callers need not know which import their pick
    // started.
    testing::eventually([&] {
      poll_file_import(app_);
      poll_media_import_task(app_, std::chrono::steady_clock::now());
      return !app_.file_import_task.busy() && !app_.media_import_task.busy();
    });
    // The result of the wait is not looked at, so this check is what turns a timeout into a
    // failure instead of returning a list that is still incomplete.
    EXPECT_FALSE(app_.file_import_task.busy() || app_.media_import_task.busy());
    std::lock_guard guard(lock_);
    return payloads_;
  }

  // A fake dialog that prints `out` on standard output and `err` on standard
  // error (printf formats) and exits with `code`.
  void add_dialog(const std::string& name, const std::string& out, const std::string& err,
                  int code) {
    // Backslashes are unescaped twice, by the C++ literal and by printf: four in a test are two in
    // the script and one in the output. A percent sign would start a conversion. Calling this
    // again with the same name changes how that program behaves from then on.
    fakes_.add(name, "printf " + shell_quote(out) + "\nprintf " + shell_quote(err) + " >&2\nexit " +
                         std::to_string(code));
  }

  testing::HermeticHome home_;
  // Replace keeps a zenity or PowerShell installed on the machine from answering, so a program
  // that a test does not add is absent. The dialog bodies use shell builtins only (printf, exit,
  // kill) and need nothing else on PATH.
  FakePrograms fakes_{FakePrograms::PathMode::Replace};
  TuiApp app_;
  std::mutex lock_;
  std::vector<std::string> payloads_;
};

// The other three scripts are derived from the Glyph one, so title, filter and multiple selection
// are the only lines in which a kind may differ. The grid takes a single image and is the one kind
// with $false.
TEST(WindowsFilePickerScript, ElevenLinesPerKind) {
  EXPECT_EQ(windows_file_picker_script(HomeWorkflowKind::Glyph), kGlyphScript);
  struct Case {
    HomeWorkflowKind kind;
    std::string title;
    std::string filter;
    std::string several;
  };
  const std::string media =
      "Supported "
      "media|*.png;*.jpg;*.jpeg;*.webp;*.bmp;*.svg;*.avif;*.gif;*.mp4;*.mov;*.mkv;*.webm;*.avi;*."
      "m4v|All files|*.*";
  const std::vector<Case> cases = {
      {HomeWorkflowKind::GridGlyph, "Pick one source image for the tallowick grid",
       "Supported images|*.png;*.jpg;*.jpeg;*.webp;*.bmp;*.gif;*.svg;*.avif|All files|*.*",
       "$false"},
      {HomeWorkflowKind::AnimatedGlyph, "Pick animation media for tallowick", media, "$true"},
      {HomeWorkflowKind::AnimatedGridGlyph, "Pick animation media for the tallowick animated grid",
       media, "$true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::string expected(kGlyphScript);
    // Replaces from the start of the match up to, but not including, the next newline, so the
    // script keeps its eleven lines. Each prefix passed in occurs once in the script.
    auto replace_line = [&](std::string_view from, const std::string& to) {
      const std::size_t at = expected.find(from);
      // Leaves the lambda before replace() could be called with npos, which would throw.
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, expected.find('\n', at) - at, to);
    };
    replace_line("$dialog.Title", "$dialog.Title = '" + c.title + "'");
    replace_line("$dialog.Filter", "$dialog.Filter = '" + c.filter + "'");
    replace_line("$dialog.Multiselect", "$dialog.Multiselect = " + c.several);
    EXPECT_EQ(windows_file_picker_script(c.kind), expected);
  }
}

TEST_F(FilePickerTest, WindowsUsesTheFirstProgramThatAnswers) {
  ScopedImportJobFunctions replaced(recording_imports());
  add_dialog("powershell.exe", "", "Add-Type: assembly not found\r\n", 1);
  // Prints two paths with Windows line ends. The space in the first must not split it, and the
  // payload expected below has plain newlines and none at the end.
  add_dialog("pwsh.exe", "C:\\\\My Pictures\\\\cat one.png\\r\\nC:\\\\b.png\\r\\n", "", 0);
  add_dialog("powershell", "never", "", 0);
  ASSERT_OK(run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Windows));
  const std::vector<std::string> args = {"-NoProfile", "-NonInteractive", "-STA", "-Command",
                                         std::string(kGlyphScript)};
  EXPECT_EQ(fakes_.calls("powershell.exe"), Calls{args});
  EXPECT_EQ(fakes_.calls("pwsh.exe"), Calls{args});
  // The third program would print "never"; it must not be started once the second has answered.
  EXPECT_EQ(fakes_.calls("powershell"), Calls{});
  EXPECT_EQ(app_.status, "loading selected images...");
  EXPECT_EQ(app_.workflow_error, std::nullopt);
  // Both paths arrive as one payload, so the import is called once per pick and not once per file.
  EXPECT_EQ(imported(), std::vector<std::string>{"C:\\My Pictures\\cat one.png\nC:\\b.png"});
}

TEST_F(FilePickerTest, WindowsCancelImportsNothing) {
  ScopedImportJobFunctions replaced(recording_imports());
  // No output, a bare line end, and lines of blanks or a tab all count as a cancel when the exit
  // code is 0. Only pwsh, the last name tried, is on PATH here, so the absent names before it are
  // skipped without an error.
  for (std::string out : {"", "\\r\\n", " \\n\\t\\n"}) {
    SCOPED_TRACE(out);
    add_dialog("pwsh", out, "", 0);
    // Without the reset, the message of the previous round would satisfy the check below.
    app_.status.reset();
    ASSERT_OK(run_file_picker(app_, HomeWorkflowKind::GridGlyph, Platform::Windows));
    EXPECT_EQ(app_.status, "Windows file picker canceled; press Enter to open it again");
  }
  EXPECT_EQ(imported(), std::vector<std::string>{});
  EXPECT_EQ(app_.workflow_error, "earlier error");
}

TEST_F(FilePickerTest, WindowsFailuresAreListedWhole) {
  add_dialog("powershell.exe", "", "Add-Type: assembly not found\\r\\n", 1);
  // With nothing on standard error the exit code is reported instead. Output printed by a program
  // that then fails is not taken as a pick.
  add_dialog("pwsh.exe", "ignored output", "", 3);
  // $$ is the script's own process id, so the program ends by a signal and has no exit code to
  // report.
  fakes_.add("powershell", "kill -9 $$");
  // Octal 377 is the byte 0xFF, which UTF-8 never contains; it appears as U+FFFD (ef bf bd) in the
  // message, and the blanks around the text are trimmed.
  add_dialog("pwsh", "", "  \\377 bad\\n", 2);
  EXPECT_THAT(run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Windows),
              FailsWith("Windows file picker failed: powershell.exe: Add-Type: assembly not found "
                        "| pwsh.exe exited with status exit code: 3 | powershell exited with "
                        "status killed by signal 9 (SIGKILL) | pwsh: \xef\xbf\xbd bad"));
  // With none of the four names on PATH there is no failure to list, so the error names what is
  // required instead.
  for (const char* name : {"powershell.exe", "pwsh.exe", "powershell", "pwsh"}) {
    fs::remove(fakes_.bin() / name);
  }
  EXPECT_THAT(run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Windows),
              FailsWith("Windows file picker requires `powershell` or `pwsh` on PATH"));
}

TEST_F(FilePickerTest, AProgramThatCannotStartEndsTheAttempt) {
  // A regular file is found on Windows whatever its mode; this one cannot run.
  fakes_.add_non_executable("powershell.exe");
  add_dialog("pwsh.exe", "C:\\\\a.png", "", 0);
  auto picked = run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Windows);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message(), "failed to launch powershell.exe for Windows file picker");
  // The launch message plus one cause below it.
  EXPECT_EQ(picked.error().chain().size(), 2u);
  // A program that runs and fails hands over to the next one, but a program that cannot be started
  // ends the pick at once.
  EXPECT_EQ(fakes_.calls("pwsh.exe"), Calls{});

  // On Linux an executable that is no program at all.
  testing::write_file(fakes_.bin() / "zenity", std::string("\x7f"
                                                           "ELF garbage",
                                                           12));
  // The executable bit lets the file pass as a program, so it is the launch that fails. Its 12
  // bytes are \x7f and the 11 characters of "ELF garbage".
  fs::permissions(fakes_.bin() / "zenity", fs::perms(0755));
  add_dialog("kdialog", "/a.png", "", 0);
  picked = run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Linux);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error().message(), "failed to launch zenity for file picker");
  EXPECT_EQ(fakes_.calls("kdialog"), Calls{});
}

TEST_F(FilePickerTest, LinuxArgumentsPerKind) {
  struct Case {
    HomeWorkflowKind kind;
    std::vector<std::string> zenity;
    std::vector<std::string> kdialog;
  };
  const std::string images_filter = "--file-filter=Supported images | " + std::string(kImages);
  const std::string media_filter = "--file-filter=Supported media | " + std::string(kMedia);
  // Each kind must produce one path per line: zenity gets a real newline as its separator, and
  // kdialog gets --separate-output along with --multiple. The grid kind picks one file and has
  // none of the multiple-selection arguments.
  const std::vector<Case> cases = {
      {HomeWorkflowKind::Glyph,
       {"--file-selection", "--title=Pick source images for tallowick", "--separator=\n",
        "--multiple", images_filter, "--file-filter=All files | *"},
       {"--getopenfilename", ".", "Supported images (" + std::string(kImages) + ")", "--title",
        "Pick source images for tallowick", "--multiple", "--separate-output"}},
      {HomeWorkflowKind::GridGlyph,
       {"--file-selection", "--title=Pick one source image for the tallowick grid",
        "--separator=\n", images_filter, "--file-filter=All files | *"},
       {"--getopenfilename", ".", "Supported images (" + std::string(kImages) + ")", "--title",
        "Pick one source image for the tallowick grid"}},
      {HomeWorkflowKind::AnimatedGlyph,
       {"--file-selection", "--title=Pick animation media for tallowick", "--separator=\n",
        "--multiple", media_filter, "--file-filter=All files | *"},
       {"--getopenfilename", ".", "Supported media (" + std::string(kMedia) + ")", "--title",
        "Pick animation media for tallowick", "--multiple", "--separate-output"}},
      {HomeWorkflowKind::AnimatedGridGlyph,
       {"--file-selection", "--title=Pick animation media for the tallowick animated grid",
        "--separator=\n", "--multiple", media_filter, "--file-filter=All files | *"},
       {"--getopenfilename", ".", "Supported media (" + std::string(kMedia) + ")", "--title",
        "Pick animation media for the tallowick animated grid", "--multiple", "--separate-output"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    // zenity fails, so kdialog is asked too; kdialog's cancel ends the pick.
    add_dialog("zenity", "", "Gtk-WARNING: cannot open display\\n", 5);
    add_dialog("kdialog", "", "", 1);
    // The recorded calls would otherwise pile up over the rounds, and each comparison expects
    // exactly one. In the first round there is nothing to remove, which fs::remove accepts.
    fs::remove(fakes_.scratch() / "../calls/zenity.calls");
    fs::remove(fakes_.scratch() / "../calls/kdialog.calls");
    app_.status.reset();
    ASSERT_OK(run_file_picker(app_, c.kind, Platform::Linux));
    EXPECT_EQ(fakes_.calls("zenity"), Calls{c.zenity});
    EXPECT_EQ(fakes_.calls("kdialog"), Calls{c.kdialog});
    EXPECT_EQ(app_.status, "file picker canceled; press Enter to open it again");
  }
}

TEST_F(FilePickerTest, LinuxOutcomes) {
  ScopedImportJobFunctions replaced(recording_imports());
  // Cancel: exit 0 or 1 with nothing printed (warnings on standard error do not count).
  for (int code : {0, 1}) {
    add_dialog("zenity", "\\n", "Gtk-WARNING **: theme\\n", code);
    app_.status.reset();
    ASSERT_OK(run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Linux));
    EXPECT_EQ(app_.status, "file picker canceled; press Enter to open it again");
  }
  EXPECT_EQ(fakes_.calls("kdialog"), Calls{});

  // The first fails, the second picks; blank lines, CR and bytes that are not
  // UTF-8 in its output.
  add_dialog("zenity", "", "Gtk-WARNING: cannot open display\\n", 5);
  // Five lines give two paths: the empty line, the lone CR and the line of blanks are dropped, the
  // CR after one.png is cut, and the byte 0xFF becomes U+FFFD.
  add_dialog("kdialog", "\\n/home/u/My Pictures/one.png\\r\\n\\r\\n  \\n/tmp/\\377.png\\n", "", 0);
  ASSERT_OK(run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Linux));
  EXPECT_EQ(app_.status, "loading selected images...");
  EXPECT_EQ(app_.workflow_error, std::nullopt);
  EXPECT_EQ(imported(),
            std::vector<std::string>{"/home/u/My Pictures/one.png\n/tmp/\xef\xbf\xbd.png"});

  // Both fail.
  add_dialog("kdialog", "", "", 4);
  // zenity still fails as set up above and is quoted by its standard error; kdialog printed
  // nothing there, so its exit code is shown.
  EXPECT_THAT(run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Linux),
              FailsWith("file picker failed: zenity: Gtk-WARNING: cannot open display | kdialog "
                        "exited with status exit code: 4"));
}

TEST_F(FilePickerTest, PickedPathsFollowTheWorkflowKind) {
  ScopedImportJobFunctions replaced(recording_imports());
  add_dialog("zenity", "/p/grid.png\\n", "", 0);
  // SetUp opened the workflow as Glyph, so app_ is first brought to the kind that is picked. The
  // status below then speaks of one image.
  open_workflow(HomeWorkflowKind::GridGlyph);
  ASSERT_OK(run_file_picker(app_, HomeWorkflowKind::GridGlyph, Platform::Linux));
  EXPECT_EQ(app_.status, "loading selected image...");
  EXPECT_EQ(imported(), std::vector<std::string>{"/p/grid.png"});

  // Animation media goes to the frame import, whose own status stays.
  add_dialog("zenity", "/p/clip.mp4\\n/p/b.gif\\n", "", 0);
  open_workflow(HomeWorkflowKind::AnimatedGlyph);
  ASSERT_OK(run_file_picker(app_, HomeWorkflowKind::AnimatedGlyph, Platform::Linux));
  EXPECT_EQ(app_.status, "loading animation frames...");
  // payloads_ is not emptied between picks, so the grid's path is still the first entry. The two
  // media files again form a single payload.
  EXPECT_EQ(imported(), (std::vector<std::string>{"/p/grid.png", "/p/clip.mp4\n/p/b.gif"}));
}

TEST_F(FilePickerTest, LinuxNeedsADisplayAndAProgram) {
  add_dialog("zenity", "/a.png", "", 0);
  // A variable that is set but empty counts the same as one that is not set.
  for (auto [display, wayland] : {std::pair<std::optional<std::string>, std::optional<std::string>>{
                                      std::nullopt, std::nullopt},
                                  {"", ""}}) {
    home_.set("DISPLAY", display);
    home_.set("WAYLAND_DISPLAY", wayland);
    EXPECT_THAT(run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Linux),
                FailsWith(std::string(kLinuxMissing)));
  }
  // zenity was on PATH in both rounds, so the display is checked before a program is started.
  EXPECT_EQ(fakes_.calls("zenity"), Calls{});

  // Wayland alone is a display; without either program the text is the same.
  home_.set("WAYLAND_DISPLAY", "wayland-0");
  // kdialog was never added in this test, so removing zenity leaves neither program.
  fs::remove(fakes_.bin() / "zenity");
  EXPECT_THAT(run_file_picker(app_, HomeWorkflowKind::Glyph, Platform::Linux),
              FailsWith(std::string(kLinuxMissing)));
  EXPECT_EQ(file_picker_name(Platform::Linux), "file picker");
  EXPECT_EQ(file_picker_name(Platform::Windows), "Windows file picker");
}

}  // namespace
}  // namespace tallowick
