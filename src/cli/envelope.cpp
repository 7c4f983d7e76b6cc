/*
 * Builds the one-line JSON envelopes and carries command output to standard output. Success data
 * or a command's error is put into an ordered object and dumped; when the dump fails, a line
 * joined by hand takes its place, so the reader still gets an envelope. JSON lines go straight to
 * write_stdout, plain text is cleaned by write_stdout_text first, and both meet the same signal
 * check and flush.
 */
#include "cli/envelope.h"

#include <cstdio>

#include "base/text.h"
#include "platform/shutdown.h"

namespace tallowick {

namespace {

// The writer refuses texts that are not valid UTF-8; that is the one way a
// dump can fail here.
std::optional<std::string> dump_line(const ordered_json& value) {
  try {
    return value.dump() + "\n";
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string json_success_line(std::string_view command_id, const ordered_json& data) {
  // ordered_json keeps insertion order, so the order of these assignments is the member order of
  // the printed line.
  ordered_json envelope = ordered_json::object();
  envelope["ok"] = true;
  envelope["command"] = command_id;
  envelope["version"] = kProgramVersion;
  envelope["data"] = data;
  envelope["error"] = nullptr;
  if (auto line = dump_line(envelope)) return *line;
  // Joined by hand, with no second dump that could fail. The id goes in unescaped, so it must hold
  // no quote or backslash; "list.projects" is such an id.
  return "{\"ok\":true,\"command\":\"" + std::string(command_id) + "\",\"version\":\"" +
         std::string(kProgramVersion) + "\",\"data\":{},\"error\":null}\n";
}

std::string json_error_line(std::string_view command_id, const CommandError& error) {
  // Stays {} for a plain error; only a workflow failure adds completed_stages.
  ordered_json data = ordered_json::object();
  ordered_json payload = ordered_json::object();
  if (error.workflow) {
    data["completed_stages"] = error.workflow->completed_stages;
    payload["code"] = "creation_stage_failed";
    payload["stage"] = error.workflow->stage;
  } else {
    payload["code"] = "command_failed";
  }
  payload["message"] = error.error.message();
  payload["causes"] = error.error.causes();
  payload["hints"] = ordered_json::array();
  if (error.workflow) {
    payload["hints"].push_back("Imported files and manifest changes were retained.");
    payload["hints"].push_back(
        "Fix the reported cause, then run the project build or install command.");
  }
  ordered_json envelope = ordered_json::object();
  envelope["ok"] = false;
  envelope["command"] = command_id;
  envelope["version"] = kProgramVersion;
  envelope["data"] = data;
  envelope["error"] = payload;
  if (auto line = dump_line(envelope)) return *line;
  return "{\"ok\":false,\"command\":\"" + std::string(command_id) + "\",\"version\":\"" +
         std::string(kProgramVersion) +
         "\",\"data\":{},\"error\":{\"message\":\"failed to serialize error payload\","
         "\"causes\":[]}}\n";
}

// Not for coloured text: the palette's sequences hold control characters, which the cleaning would
// replace.
void write_stdout_text(std::string_view text) { write_stdout(terminal_safe_text(text)); }

void write_stdout(std::string_view text) {
  // A command asked to end prints no report: its work did not finish as the
  // report would say, and the process ends by the signal here instead.
  end_process_if_signal_deferred();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void print_json_error(std::string_view command_id, const CommandError& error) {
  write_stdout(json_error_line(command_id, error));
}

}  // namespace tallowick
