// The JSON envelope: one compact line per command on standard output.
#pragma once

#include <string>
#include <string_view>

#include "cli/outcome.h"
#include "cli/reports.h"

namespace tallowick {

inline constexpr std::string_view kProgramVersion = "0.1.5";

// The success envelope line (with its line end) for `data`; the fixed fallback
// with empty data when `data` cannot be serialised.
std::string json_success_line(std::string_view command_id, const ordered_json& data);

// The error envelope line (with its line end). A workflow failure is reported
// with "creation_stage_failed", its stage, completed stages and two hints; any
// other error with "command_failed". Never fails: a value that cannot be
// serialised gives the fixed fallback line.
std::string json_error_line(std::string_view command_id, const CommandError& error);

// Writes text to standard output and flushes it. Once a deferred ending
// signal has arrived, ends the process by it instead (a command asked to end
// prints no report).
void write_stdout(std::string_view text);
// Writes text output (not JSON): every control character that names, paths or
// errors may carry is replaced (terminal_safe_text); line feeds and tabs stay.
void write_stdout_text(std::string_view text);

void print_json_error(std::string_view command_id, const CommandError& error);

template <class Record>
void print_json_success(std::string_view command_id, const Record& record) {
  ordered_json data = record;
  write_stdout(json_success_line(command_id, data));
}

}  // namespace tallowick
