// The dispatcher of the top-level commands and their handlers.
#pragma once

#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/outcome.h"

namespace tallowick {

// The JSON command id of a command when it runs with --json, else none (also
// for new-project, tui and no command, which have no JSON mode).
std::optional<std::string> command_json_id(const std::optional<CliCommand>& command);

// Runs the command (none: the terminal UI) and prints its result.
CommandOutcome run_command(Cli cli);

// `rm` advice for a path: the path as is when it holds only characters that a
// POSIX shell takes literally, else single-quoted.
std::string shell_quote_path(const std::string& path);

}  // namespace tallowick
