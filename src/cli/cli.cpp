#include "cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "cli/args.h"
#include "cli/envelope.h"
#include "cli/ffmpeg_gate.h"
#include "cli/handlers.h"
#include "platform/terminal_io.h"
#include "project/error_contexts.h"
#include "project/pipeline_debug.h"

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

}  // namespace

int cli_main(int argc, char** argv) {
  ParseOutcome parsed = parse_command_line(argc, argv);
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    write_stream(exit->to_stderr ? stderr : stdout, exit->text);
    return exit->status;
  }
  Cli cli = std::get<Cli>(std::move(parsed));
  set_pipeline_debug_env(cli.debug);
  CommandOutcome outcome =
      ensure_ffmpeg_available({command_json_id(cli.command), cli.ffmpeg_auto_install});
  if (!outcome.failed) outcome = run_command(std::move(cli));
  const int status = outcome.failed ? 1 : 0;
  if (outcome.failed) report_failure(outcome);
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
