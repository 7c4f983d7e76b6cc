// What a command hands back to the program's exit path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tallowick {

// A failed stage of the creation workflow. As an error its message is the
// display text below, and its chain continues with the cause's own causes (the
// cause's first message already sits inside the display text).
struct WorkflowFailure {
  std::string stage;
  std::vector<std::string> completed_stages;
  Error source;

  // "creation workflow failed during `stage` after completing [a, b]: <cause
  // chain>. Imported files and manifest changes were retained; ..."
  std::string display_text() const;
  // The failure as a plain error value: display text, then the cause's causes.
  Error as_error() const;
  // Diagnostics only: WorkflowFailure { stage: "..", completed_stages: [..], source: .. },
  // one field per indented line when `alternate`.
  std::string debug_text(bool alternate = false) const;
  bool operator==(const WorkflowFailure&) const = default;
};

// An error of a command: a plain error, or one whose outermost value is a
// failed creation stage (which the JSON error envelope reports apart).
struct CommandError {
  Error error;
  std::optional<WorkflowFailure> workflow;

  CommandError(Error e) : error(std::move(e)) {}  // NOLINT: every Error is one
  CommandError(WorkflowFailure w) : error(w.as_error()), workflow(std::move(w)) {}  // NOLINT
  bool operator==(const CommandError&) const = default;
};

// Builds the creation workflow's stage failure (the stage list is copied).
CommandError workflow_failure_error(std::string stage, const std::vector<std::string>& completed,
                                    Error cause);

// The outcome of the gate, the dispatcher and every handler. A failure carries
// the JSON command id exactly when the command ran with --json.
struct CommandOutcome {
  bool failed = false;
  std::optional<std::string> json_id;
  std::optional<CommandError> error;
  // A terminal UI session ran: once the outcome is reported the process ends
  // at once, without waiting for (or destroying statics under) the session's
  // workers, which nothing joins.
  bool ends_process = false;

  static CommandOutcome success() { return {}; }
  static CommandOutcome text_failure(CommandError e) { return {true, std::nullopt, std::move(e)}; }
  static CommandOutcome json_failure(std::string id, CommandError e) {
    return {true, std::move(id), std::move(e)};
  }
  // A failure in the mode the command ran in: JSON when `json_id` is given.
  static CommandOutcome failure(std::optional<std::string> json_id, CommandError e) {
    return {true, std::move(json_id), std::move(e)};
  }
  // The outcome of a terminal UI session (text mode).
  static CommandOutcome after_terminal_ui(Status session) {
    CommandOutcome outcome = session ? success() : text_failure(std::move(session).error());
    outcome.ends_process = true;
    return outcome;
  }
};

}  // namespace tallowick
