#include "cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <system_error>

#include "base/text.h"
#include "cli/args.h"
#include "cli/envelope.h"
#include "cli/ffmpeg_gate.h"
#include "cli/handlers.h"
#include "imaging/backend.h"
#include "platform/shutdown.h"
#include "platform/terminal_io.h"
#include "project/error_contexts.h"
#include "project/manifest.h"
#include "project/pipeline_debug.h"
#include "project/project_selection.h"
#include "project/source_images.h"

namespace tallowick {

namespace {

void write_stream(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Prints a failure once: the envelope in JSON mode, else the optional advice
// line (red on a terminal) and the error line on standard error.
void report_failure(const CommandOutcome& outcome) {
  const CommandError& error = *outcome.error;
  if (outcome.json_id) {
    print_json_error(*outcome.json_id, error);
    return;
  }
  const std::string line = terminal_safe_text(error.error.full_text());
  if (auto advice = guardrail_repair_hint(line, std::nullopt)) {
    *advice = terminal_safe_text(*advice);
    if (is_terminal(StandardStream::Error)) {
      write_stream(stderr, "\x1b[31m" + *advice + "\x1b[0m\n");
    } else {
      write_stream(stderr, *advice + "\n");
    }
  }
  write_stream(stderr, line + "\n");
}

// Work with no visible effect done while the FFmpeg probe runs: before a build,
// the image modules its sources need are loaded. Reads the project (never
// writes it) and ignores every failure; the command itself finds and reports
// them as before.
void prepare_quietly(const Cli& cli) {
  const auto* use =
      cli.command ? std::get_if<CliCommand::UseProject>(&cli.command->value) : nullptr;
  if (!use || !std::holds_alternative<ProjectAction::Build>(use->action.value)) return;
  const auto manifest_path = find_project_by_name(use->project);
  if (!manifest_path) return;
  const auto manifest = load_manifest(*manifest_path);
  if (!manifest) return;
  const std::filesystem::path input_dir = manifest_path->parent_path() / manifest->input_dir;
  (void)walk_source_images(input_dir, [](const std::filesystem::path& source, const FileFacts&) {
    preload_module_for(source);
  });
}

// Whether ffmpeg runs, asked in the background while prepare_quietly works.
// The answer is awaited before the command writes or prints anything, so the
// gate's outcome, texts and exit status are those of a probe run in turn. A
// later probe (after an install attempt) runs afresh.
CommandOutcome pass_ffmpeg_gate(const Cli& cli) {
  std::future<bool> first;
  try {
    first = std::async(std::launch::async, [] { return probe_ffmpeg(); });
  } catch (const std::system_error&) {
    // No thread to spare: probe in turn below.
  }
  if (first.valid()) {
    try {
      prepare_quietly(cli);
    } catch (...) {
      // Only a head start was lost.
    }
  }
  auto probe = [&first]() -> bool {
    if (first.valid()) return first.get();
    return probe_ffmpeg();
  };
  return ensure_ffmpeg_available({command_json_id(cli.command), cli.ffmpeg_auto_install},
                                 installer_plan(host_platform()), probe);
}

// Whether the command is a terminal UI session, whose terminal handlers take
// the ending signals over for its whole run.
bool runs_terminal_ui(const Cli& cli) {
  if (!cli.command) return true;
  if (std::holds_alternative<CliCommand::Tui>(cli.command->value)) return true;
  const auto* use = std::get_if<CliCommand::UseProject>(&cli.command->value);
  return use && std::holds_alternative<ProjectAction::Tui>(use->action.value);
}

}  // namespace

int cli_main(int argc, char** argv) {
  ParseOutcome parsed = parse_command_line(argc, argv);
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    write_stream(exit->to_stderr ? stderr : stdout, exit->text);
    return exit->status;
  }
  Cli cli = std::get<Cli>(std::move(parsed));
  set_pipeline_debug_env(cli.debug);
  // Every other command runs with the ending signals deferred, with handlers
  // of its own (which also make them reach the first process of a process
  // namespace, where a signal without one is dropped): the first SIGINT,
  // SIGTERM or SIGHUP stops its work, whose children are ended and whose
  // guards remove what it made and release its locks; the process then ends
  // by the signal, before any report (see write_stdout). Work that stands
  // done when the signal comes (note_work_done) is reported first, by the
  // command's report or by its failure's text, which says what was kept.
  std::optional<DeferredEndingSignals> deferral;
  if (!runs_terminal_ui(cli)) deferral.emplace(true);
  CommandOutcome outcome = pass_ffmpeg_gate(cli);
  if (!outcome.failed) outcome = run_command(std::move(cli));
  if (deferral) deferral->end_process_if_signalled();
  const int status = outcome.failed ? 1 : 0;
  if (outcome.failed) report_failure(outcome);
  if (deferral) deferral->end_process_after_report();
  if (outcome.ends_process) {
    // The terminal is restored and every line is out; workers of the session
    // may still run, and must not see the statics destroyed under them.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace tallowick
