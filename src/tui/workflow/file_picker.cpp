// The file picker: the dialog programs of each platform, their outcomes, and
// the hand-over of the picked paths to the drop import.
#include "tui/workflow/file_picker.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/process.h"
#include "platform/program_lookup.h"
#include "project/error_contexts.h"
#include "tui/jobs/drops.h"

namespace tallowick {
namespace {

// Returned both when no display variable is set and when neither dialog program is found, so the
// text has to name both needs.
constexpr std::string_view kLinuxPickerMissing =
    "file picker needs `zenity` or `kdialog` and a graphical display; drop or paste files into "
    "the terminal instead";

// A dialog filter: its display text and its patterns.
struct PickerFilter {
  // The views own nothing; the filters below fill them from string literals, which last for the
  // whole run.
  std::string_view display;
  std::vector<std::string_view> patterns;
};

const PickerFilter& images_filter() {
  // Built on the first call and kept until the program ends, which is what lets PickerKind hold a
  // reference to it.
  static const PickerFilter filter{
      "Supported images",
      {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.bmp", "*.gif", "*.svg", "*.avif"}};
  return filter;
}

const PickerFilter& media_filter() {
  static const PickerFilter filter{
      "Supported media",
      {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.bmp", "*.svg", "*.avif", "*.gif", "*.mp4", "*.mov",
       "*.mkv", "*.webm", "*.avi", "*.m4v"}};
  return filter;
}

// What one dialog needs, whichever program shows it. `filter` is a reference, so it may only be
// bound to an object that outlives the PickerKind, as the statics of the two filter functions do.
struct PickerKind {
  std::string_view title;
  const PickerFilter& filter;
  bool several;
};

PickerKind picker_kind(HomeWorkflowKind kind) {
  switch (kind) {
    case HomeWorkflowKind::Glyph:
      return {"Pick source images for tallowick", images_filter(), true};
    case HomeWorkflowKind::GridGlyph:
      return {"Pick one source image for the tallowick grid", images_filter(), false};
    case HomeWorkflowKind::AnimatedGlyph:
      return {"Pick animation media for tallowick", media_filter(), true};
    // Leaves the switch for the return below it, so that every path returns a value; a kind
    // without a case of its own would get this dialog too.
    case HomeWorkflowKind::AnimatedGridGlyph:
      break;
  }
  return {"Pick animation media for the tallowick animated grid", media_filter(), true};
}

// The separator depends on the program: a space gives "*.png *.jpg" for zenity and kdialog, a
// semicolon gives "*.png;*.jpg" for Windows Forms.
std::string joined_patterns(const PickerFilter& filter, std::string_view separator) {
  std::string out;
  for (std::string_view pattern : filter.patterns) {
    if (!out.empty()) out += separator;
    out += pattern;
  }
  return out;
}

// PowerShell's single-quoted strings escape a quote by doubling it.
std::string single_quoted_body(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// A stream decoded as UTF-8 (invalid sequences replaced) and trimmed.
std::string decoded_text(const std::string& bytes) {
  // The trim also removes the line end after the last path, so output holding nothing but line
  // ends comes out empty, which the callers read as a cancel.
  return std::string(trim_unicode_whitespace(lossy_utf8(bytes)));
}

// The picked paths one per line: line ends of any kind become line feeds and
// blank lines are dropped.
std::string one_path_per_line(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // With "a\r\nb" the passes see "a", an empty piece between the two line-end characters, and "b",
  // giving "a\nb". A text ending in a line end gets one more pass with start equal to the size;
  // its empty piece is dropped, and start then moves past the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only the test uses the trimmed text; the line is added as it stands, since spaces at its
    // ends may belong to a file name.
    if (!trim_unicode_whitespace(line).empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

std::string joined_errors(const std::vector<std::string>& errors) {
  std::string out;
  for (const std::string& error : errors) {
    if (!out.empty()) out += " | ";
    out += error;
  }
  return out;
}

// What one dialog program answered.
enum class PickerAnswer { Cancelled, Picked };

// The end every branch shares: a cancel asks to press Enter again; picked
// paths are imported as if dropped.
Status finish_pick(TuiApp& app, HomeWorkflowKind kind, Platform platform, PickerAnswer answer,
                   const std::string& paths) {
  if (answer == PickerAnswer::Cancelled) {
    app.status = file_picker_name(platform) + " canceled; press Enter to open it again";
    return {};
  }
  // An error line from an earlier attempt is cleared before the import starts; a cancel returns
  // above and leaves it in place.
  app.workflow_error.reset();
  TRY(import_dropped_paths(app, one_path_per_line(paths)));
  // The loading text is set only while the file import task is still running, so otherwise the
  // status the import left stays. The animated kinds match neither line and keep that status as
  // well.
  if (app.file_import_task.busy()) {
    if (kind == HomeWorkflowKind::Glyph) app.status = "loading selected images...";
    if (kind == HomeWorkflowKind::GridGlyph) app.status = "loading selected image...";
  }
  return {};
}

bool display_variable_set(const char* name) {
  std::optional<std::string> value = env_var(name);
  return value && !value->empty();
}

std::vector<std::string> zenity_arguments(const PickerKind& picker) {
  // The separator is a real line feed, not zenity's default "|", which may occur in a file name;
  // one_path_per_line can then split the answer.
  std::vector<std::string> args{"--file-selection", "--title=" + std::string(picker.title),
                                "--separator=\n"};
  if (picker.several) args.emplace_back("--multiple");
  args.push_back("--file-filter=" + std::string(picker.filter.display) + " | " +
                 joined_patterns(picker.filter, " "));
  args.emplace_back("--file-filter=All files | *");
  return args;
}

std::vector<std::string> kdialog_arguments(const PickerKind& picker) {
  // kdialog takes the start folder and the filter by position, so "." has to be given for the
  // filter to land in second place.
  std::vector<std::string> args{
      "--getopenfilename", ".",
      std::string(picker.filter.display) + " (" + joined_patterns(picker.filter, " ") + ")",
      "--title", std::string(picker.title)};
  if (picker.several) {
    args.emplace_back("--multiple");
    // Without this kdialog prints several picks on a single line, which one_path_per_line could
    // not take apart.
    args.emplace_back("--separate-output");
  }
  return args;
}

}  // namespace

std::string file_picker_name(Platform platform) {
  return platform == Platform::Windows ? "Windows file picker" : "file picker";
}

std::string windows_file_picker_script(HomeWorkflowKind kind) {
  const PickerKind picker = picker_kind(kind);
  // Windows Forms reads the filter as pairs of text and patterns split by "|", here "Supported
  // images|*.png;*.jpg;...|All files|*.*".
  const std::string filter = std::string(picker.filter.display) + "|" +
                             joined_patterns(picker.filter, ";") + "|All files|*.*";
  std::string script;
  script += "Add-Type -AssemblyName System.Windows.Forms | Out-Null\n";
  script += "$dialog = New-Object System.Windows.Forms.OpenFileDialog\n";
  script += "$dialog.Title = '" + single_quoted_body(picker.title) + "'\n";
  script += "$dialog.Filter = '" + single_quoted_body(filter) + "'\n";
  script += std::string("$dialog.Multiselect = ") + (picker.several ? "$true" : "$false") + "\n";
  script += "$dialog.CheckFileExists = $true\n";
  script += "$dialog.CheckPathExists = $true\n";
  script += "$dialog.RestoreDirectory = $true\n";
  // A cancelled dialog skips the block and prints nothing, so the script still ends normally and
  // its empty output is what tells run_windows_file_picker about the cancel.
  script += "if ($dialog.ShowDialog() -eq [System.Windows.Forms.DialogResult]::OK) {\n";
  script += "$dialog.FileNames | ForEach-Object { [Console]::Out.WriteLine($_) }\n";
  script += "}\n";
  return script;
}

// Goes through the program names until one run succeeds. A name that is not found is skipped and a
// run that ends in failure is noted before the next is tried, but a program that cannot be
// launched ends the search at once.
Status run_windows_file_picker(TuiApp& app, HomeWorkflowKind kind) {
  const std::string script = windows_file_picker_script(kind);
  bool found_any = false;
  std::vector<std::string> errors;
  for (std::string_view name : {"powershell.exe", "pwsh.exe", "powershell", "pwsh"}) {
    std::optional<std::filesystem::path> found = find_in_path(std::string(name), Platform::Windows);
    if (!found) continue;
    found_any = true;
    Result<ProcessOutput> ran =
        run_process({found->string(), "-NoProfile", "-NonInteractive", "-STA", "-Command", script});
    if (!ran) {
      return fail(
          context_failed_to_launch_program_for_windows_file_picker(std::move(ran).error(), name));
    }
    if (ran->success()) {
      std::string paths = decoded_text(ran->stdout_text);
      return finish_pick(app, kind, Platform::Windows,
                         paths.empty() ? PickerAnswer::Cancelled : PickerAnswer::Picked, paths);
    }
    std::string error = decoded_text(ran->stderr_text);
    // A program that failed without a message is reported by its exit status, so each failed run
    // leaves a readable entry.
    errors.push_back(error.empty()
                         ? std::string(name) + " exited with status " + external_status_text(*ran)
                         : std::string(name) + ": " + error);
  }
  // The loop ends without returning in two cases: no name was found, or each program found ran and
  // failed, in which case their errors are joined with " | ".
  if (!found_any) return fail("Windows file picker requires `powershell` or `pwsh` on PATH");
  return fail("Windows file picker failed: " + joined_errors(errors));
}

Status run_linux_file_picker(TuiApp& app, HomeWorkflowKind kind) {
  // Checked before any lookup, because neither program can show its dialog without a display; one
  // of the two variables is enough.
  if (!display_variable_set("DISPLAY") && !display_variable_set("WAYLAND_DISPLAY")) {
    return fail(std::string(kLinuxPickerMissing));
  }
  const PickerKind picker = picker_kind(kind);
  bool found_any = false;
  std::vector<std::string> errors;
  for (std::string_view name : {"zenity", "kdialog"}) {
    std::optional<std::filesystem::path> found = find_in_path(std::string(name), Platform::Linux);
    if (!found) continue;
    found_any = true;
    std::vector<std::string> argv{found->string()};
    std::vector<std::string> args =
        name == "zenity" ? zenity_arguments(picker) : kdialog_arguments(picker);
    argv.insert(argv.end(), args.begin(), args.end());
    Result<ProcessOutput> ran = run_process(argv);
    if (!ran) {
      return fail(std::move(ran).error().context("failed to launch " + std::string(name) +
                                                 " for file picker"));
    }
    // Read before success is tested, since a cancel arrives as exit status 1 and would otherwise
    // count as a failure.
    std::string paths = decoded_text(ran->stdout_text);
    // Both programs exit 1 when the dialog is cancelled.
    if (paths.empty() && (ran->exit_code == 0 || ran->exit_code == 1)) {
      // An empty answer with exit status 0 is taken as a cancel too. Exit status 1 with text on
      // the output does not come here: it is noted as an error and the next program gets its turn.
      return finish_pick(app, kind, Platform::Linux, PickerAnswer::Cancelled, paths);
    }
    if (ran->success()) return finish_pick(app, kind, Platform::Linux, PickerAnswer::Picked, paths);
    std::string error = decoded_text(ran->stderr_text);
    errors.push_back(error.empty()
                         ? std::string(name) + " exited with status " + external_status_text(*ran)
                         : std::string(name) + ": " + error);
  }
  if (!found_any) return fail(std::string(kLinuxPickerMissing));
  return fail("file picker failed: " + joined_errors(errors));
}

Status run_file_picker(TuiApp& app, HomeWorkflowKind kind, Platform platform) {
  if (platform == Platform::Windows) return run_windows_file_picker(app, kind);
  // Every platform other than Windows takes this branch.
  return run_linux_file_picker(app, kind);
}

}  // namespace tallowick
