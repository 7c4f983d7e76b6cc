/*
 * Turns a parsed command into calls on the project, font, doctor and terminal UI code, and prints
 * the result. run_command picks one handler by the command's type; a handler does its work first,
 * then prints either a JSON envelope or text, and returns a CommandOutcome. Handlers print only
 * success reports and warnings: an error travels back in the outcome, tagged with the JSON id when
 * the command ran with --json. command_json_id gives that same id from the command alone, without
 * running it.
 */
#include "cli/handlers.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "base/overloaded.h"
#include "base/path_text.h"
#include "base/text.h"
#include "cli/doctor_printer.h"
#include "cli/envelope.h"
#include "cli/reports.h"
#include "cli/tui_gate.h"
#include "cli/use_project.h"
#include "doctor/doctor.h"
#include "font_build/build_lock.h"
#include "font_build/project_activity.h"
#include "install/font_uninstall.h"
#include "platform/shutdown.h"
#include "project/discovery.h"
#include "project/project.h"
#include "project/project_selection.h"
#include "tui/session/session.h"

namespace tallowick {

namespace {

// An id that is present stands for JSON mode. Handlers pass the result to CommandOutcome::failure,
// which then needs no separate branch for text and JSON errors.
std::optional<std::string> id_if(bool json, const char* id) {
  if (!json) return std::nullopt;
  return std::string(id);
}

// Warnings go to standard error, so standard output holds the report alone and can be piped.
void write_stderr_line(const std::string& line) {
  std::string text = terminal_safe_text(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The folder is read first because the error about a missing terminal names it. The failures
// returned before run_tui are plain text failures; only a session that was started goes through
// after_terminal_ui, which marks the process to end at once.
CommandOutcome run_terminal_ui() {
  auto cwd = working_folder();
  if (!cwd) return CommandOutcome::text_failure(std::move(cwd).error());
  if (!stdin_and_stdout_are_terminals()) {
    return CommandOutcome::text_failure(
        Error("interactive tallowick TUI requires a terminal in " + display_path(*cwd)));
  }
  auto found = discover_projects(*cwd);
  if (!found) return CommandOutcome::text_failure(std::move(found).error());
  // A project is opened directly only when the choice is clear: one manifest found is passed on,
  // while none or several leave this empty and the session starts without a project.
  std::optional<std::filesystem::path> manifest;
  if (found->size() == 1) manifest = found->front();
  return CommandOutcome::after_terminal_ui(run_tui(std::move(*cwd), std::move(manifest), {}));
}

CommandOutcome run_new_project(const std::string& name) {
  // The error_code form returns a failure, such as a working folder that was removed, as a value;
  // the plain form would throw.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return CommandOutcome::text_failure(os_error(ec));
  auto manifest = create_project(cwd, name);
  if (!manifest) return CommandOutcome::text_failure(std::move(manifest).error());
  // The project stands at its name whatever stops the command now: it is reported.
  note_work_done();
  write_stdout_text("tallowick: project created\n  manifest: " + display_path(*manifest) + "\n");
  return CommandOutcome::success();
}

// JSON mode prints the whole report record and returns before any text is built, so its warnings
// are not written to standard error here. Text mode prints the list first and then one warning
// line for each manifest concerned.
CommandOutcome run_list_projects(bool json) {
  const auto json_id = id_if(json, "list.projects");
  auto report = list_projects();
  if (!report) return CommandOutcome::failure(json_id, std::move(report).error());
  if (json) {
    print_json_success("list.projects", *report);
    return CommandOutcome::success();
  }
  std::string out = "projects:\n";
  for (const ProjectListEntry& p : report->projects) {
    out += "  - " + terminal_safe_text(p.directory_name, false) + " (" +
           terminal_safe_text(p.relative_path, false) +
           ", font: " + terminal_safe_text(p.font_name, false) + ")\n";
  }
  write_stdout_text(out);
  for (const ProjectListWarning& w : report->warnings) {
    write_stderr_line("warning: " + w.manifest_path + ": " + w.message);
  }
  return CommandOutcome::success();
}

CommandOutcome run_list_installed_fonts(bool json) {
  const auto json_id = id_if(json, "list.installed-fonts");
  auto report = installed_fonts_report();
  if (!report) return CommandOutcome::failure(json_id, std::move(report).error());
  if (json) {
    print_json_success("list.installed-fonts", *report);
    return CommandOutcome::success();
  }
  std::string out = "installed fonts:\n";
  for (const InstalledFontListEntry& f : report->installed_fonts) {
    out += "  - " + terminal_safe_text(f.installed_family, false) + " (" +
           terminal_safe_text(f.ttf_path, false) + ")\n";
  }
  write_stdout_text(out);
  for (const std::string& w : report->warnings) write_stderr_line("warning: " + w);
  return CommandOutcome::success();
}

// Deletes the named projects, with the lambda taking a hold on each manifest it is given. A hold
// that cannot be taken makes TRY return its error from the lambda, so no HeldForDeletion is made
// for that project.
CommandOutcome run_delete_projects(const CliCommand::DeleteProject& c) {
  const auto json_id = id_if(c.json, "delete-project");
  // A project that another process builds or installs is not deleted under it.
  auto report = delete_projects(
      c.projects, [](const std::filesystem::path& manifest) -> Result<HeldForDeletion> {
        // Shared ownership is needed because the DeletionLock below carries plain pointers to the
        // build lock and folder inside this object. The callbacks capture the same shared_ptr, so
        // those pointers stay valid while either callback is kept. Capturing a reference instead
        // would leave them dangling once the lambda returns.
        auto held = std::make_shared<ProjectRemovalHold>(TRY(hold_project_for_deletion(manifest)));
        // The deletion acts on the very folder held, found by the name.
        return HeldForDeletion{
            held,
            DeletionLock{&held->build_lock, std::string(kBuildLockLabel),
                         held->folder ? &*held->folder : nullptr,
                         [held] { return held->writers_still_off("deleting a project"); }},
            [held] { held->ready_for_removal(); }};
      });
  if (!report) return CommandOutcome::failure(json_id, std::move(report).error());
  // A project deleted is gone whatever stops the command now: it is reported.
  if (!report->deleted_projects.empty()) note_work_done();
  if (c.json) {
    print_json_success("delete-project", *report);
    return CommandOutcome::success();
  }
  TextPalette p = TextPalette::for_stdout();
  std::string out;
  for (const DeletedProject& d : report->deleted_projects) {
    out += "tallowick: " + p.red_bold + "project deleted" + p.reset + "\n";
    // Paths are cleaned one by one before they join the palette's sequences. The finished text
    // therefore goes out by write_stdout; write_stdout_text would replace the control characters
    // of the colours too.
    out += "  manifest:  " + terminal_safe_text(d.manifest, false) + "\n";
    out += "  directory: " + terminal_safe_text(d.deleted_dir, false) + "\n";
  }
  write_stdout(out);
  return CommandOutcome::success();
}

CommandOutcome run_uninstall_fonts(const CliCommand::UninstallFont& c) {
  const auto json_id = id_if(c.json, "uninstall-font");
  const auto& names = c.installed_families;
  // Looks for each name among the names before it, and runs before any font is removed, so a
  // repeated name leaves everything in place. For A, B, A the third name has i = 2, find stops at
  // position 0, and 0 differs from 2: the command fails naming A. For a name not seen before, find
  // returns the end of the searched range, which is position i itself.
  for (size_t i = 0; i < names.size(); ++i) {
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i)) {
      return CommandOutcome::failure(json_id,
                                     Error("duplicate installed family target: " + names[i]));
    }
  }
  if (auto done = uninstall_font(names); !done) {
    return CommandOutcome::failure(json_id, std::move(done).error());
  }
  if (c.json) {
    // The report repeats the requested names, which is right only because uninstall_font has
    // succeeded by this point.
    print_json_success("uninstall-font", UninstallFontsReport{names});
    return CommandOutcome::success();
  }
  std::string out = "tallowick: uninstalled " + std::to_string(names.size()) + " managed font(s)\n";
  for (const std::string& name : names) out += "  - " + terminal_safe_text(name, false) + "\n";
  write_stdout_text(out);
  return CommandOutcome::success();
}

// Reads the link that Linux keeps to the running program. No path is given when the link cannot be
// read, as on a system without /proc, or when the path is not valid UTF-8: the JSON writer would
// refuse such a text, and the whole summary would shrink to the fallback's empty data.
std::optional<std::string> running_binary_path() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !utf8_valid(self.native())) return std::nullopt;
  return self.string();
}

CommandOutcome run_uninstall_all(bool json) {
  const auto json_id = id_if(json, "uninstall-all-fonts");
  auto removed = uninstall_all_managed();
  if (!removed) return CommandOutcome::failure(json_id, std::move(removed).error());
  // One summary feeds both output forms. The fields are filled by position, so this order must
  // follow the declaration of ToolUninstallSummary; the neighbouring counts could be swapped
  // without a compile error.
  ToolUninstallSummary s{removed->platform,
                         display_path(removed->install_dir),
                         removed->outcome == UninstallOutcome::AlreadyAbsent,
                         removed->removed_ttf_count,
                         removed->removed_metadata_count,
                         removed->removed_state_file_count,
                         running_binary_path()};
  if (json) {
    print_json_success("uninstall-all-fonts", s);
    return CommandOutcome::success();
  }
  TextPalette p = TextPalette::for_stdout();
  std::string out;
  // The counts are shown only when there was state to remove; the install folder is printed in
  // both cases.
  if (s.already_absent) {
    out += "tallowick: " + p.yellow + "tool state already absent" + p.reset + "\n";
  } else {
    out += "tallowick: " + p.green_bold + "tool state uninstalled" + p.reset + "\n";
    out += "  removed-ttfs:        " + std::to_string(s.removed_ttf_count) + "\n";
    out += "  removed-metadata:    " + std::to_string(s.removed_metadata_count) + "\n";
    out += "  removed-state-files: " + std::to_string(s.removed_state_file_count) + "\n";
  }
  out += "  install-dir:         " + terminal_safe_text(s.install_dir, false) + "\n";
  if (s.binary_path) {
    out += "\ntallowick binary is at: " + terminal_safe_text(*s.binary_path, false) + "\n";
    // The path is quoted for the shell first and cleaned for the terminal second, so the cleaning
    // also covers the text that quoting produced.
    out +=
        "  remove with: rm " + terminal_safe_text(shell_quote_path(*s.binary_path), false) + "\n";
  }
  write_stdout(out);
  return CommandOutcome::success();
}

// Findings do not make the command fail: a report that lists errors still gives a success outcome.
// Only a doctor run that yields no report is a failure.
CommandOutcome run_doctor_command(const CliCommand::Doctor& c) {
  const auto json_id = id_if(c.json, "doctor");
  // With --manifest the doctor also checks that project.
  auto report = run_doctor(c.repair, c.manifest);
  if (!report) return CommandOutcome::failure(json_id, std::move(report).error());
  if (c.json) {
    write_stdout(json_success_line("doctor", serialize_doctor_report(*report)));
  } else {
    print_doctor_report(*report);
  }
  return CommandOutcome::success();
}

// The JSON id depends on the action chosen for the project, so a failed name lookup takes it from
// action_json_id instead of a fixed text.
CommandOutcome run_use_project_command(const CliCommand::UseProject& c) {
  auto manifest = find_project_by_name(c.project);
  if (!manifest) {
    return CommandOutcome::failure(action_json_id(c.action), std::move(manifest).error());
  }
  return run_use_project(*manifest, c.action);
}

}  // namespace

// The ids repeat the literals used in the handlers above, so a changed id must be changed in both
// places. The visitor has no catch-all case, which makes a new command type a compile error until
// it is given an id or none.
std::optional<std::string> command_json_id(const std::optional<CliCommand>& command) {
  if (!command) return std::nullopt;
  return std::visit(
      Overloaded{
          [](const CliCommand::NewProject&) -> std::optional<std::string> { return std::nullopt; },
          [](const CliCommand::UseProject& c) { return action_json_id(c.action); },
          [](const CliCommand::List& c) {
            return std::visit(
                Overloaded{
                    [](const ListTarget::Projects& t) { return id_if(t.json, "list.projects"); },
                    [](const ListTarget::InstalledFonts& t) {
                      return id_if(t.json, "list.installed-fonts");
                    },
                },
                c.target.value);
          },
          [](const CliCommand::DeleteProject& c) { return id_if(c.json, "delete-project"); },
          [](const CliCommand::UninstallFont& c) { return id_if(c.json, "uninstall-font"); },
          [](const CliCommand::UninstallAllFonts& c) {
            return id_if(c.json, "uninstall-all-fonts");
          },
          [](const CliCommand::Doctor& c) { return id_if(c.json, "doctor"); },
          [](const CliCommand::Tui&) -> std::optional<std::string> { return std::nullopt; },
      },
      command->value);
}

// No command at all and the explicit tui command take the same path into the terminal UI.
CommandOutcome run_command(Cli cli) {
  if (!cli.command) return run_terminal_ui();
  return std::visit(
      Overloaded{
          [](const CliCommand::NewProject& c) { return run_new_project(c.name); },
          [](const CliCommand::UseProject& c) { return run_use_project_command(c); },
          [](const CliCommand::List& c) {
            return std::visit(
                Overloaded{
                    [](const ListTarget::Projects& t) { return run_list_projects(t.json); },
                    [](const ListTarget::InstalledFonts& t) {
                      return run_list_installed_fonts(t.json);
                    },
                },
                c.target.value);
          },
          [](const CliCommand::DeleteProject& c) { return run_delete_projects(c); },
          [](const CliCommand::UninstallFont& c) { return run_uninstall_fonts(c); },
          [](const CliCommand::UninstallAllFonts& c) { return run_uninstall_all(c.json); },
          [](const CliCommand::Doctor& c) { return run_doctor_command(c); },
          [](const CliCommand::Tui&) { return run_terminal_ui(); },
      },
      cli.command->value);
}

// Inside single quotes a POSIX shell takes every character literally except the single quote
// itself. That one is written by closing the quotes, adding an escaped quote and opening them
// again: it's becomes 'it'\''s'. A path with a space, /opt/a b, becomes '/opt/a b', and an empty
// path becomes '' so that it still counts as one argument.
std::string shell_quote_path(const std::string& path) {
  // A list of allowed characters, so whatever is not named here, including ~, $ and the bytes of
  // non-ASCII letters, leads to quoting.
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
           c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' ||
           c == '%' || c == '=';
  });
  if (plain) return path;
  std::string quoted = "'";
  for (char c : path) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace tallowick
