// The declarative command definitions behind `parse_arguments`, the generic
// matcher that checks words against them, and the help and usage renderers.
// Internal to the argument parser (src/cli/args*.cpp and its tests).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.h"

namespace tallowick::cli_args {

enum class ArgKind {
  Flag,            // no value; true when given, at most once
  Positional,      // one word in its place
  PositionalList,  // one or more words; options may stand between them
  Option,          // --id VALUE (or --id=VALUE), at most once
  RepeatedList,    // --id V1 V2 ..., repeatable; every occurrence adds its values
};

enum class ValueType { Text, Path, U8, U16, I16, U64, OnOff, Bleed };

struct ArgDef {
  // The id is the field name in lower snake case; the long name is the id with
  // '-' for '_', the value name the id in upper case.
  std::string id;
  ArgKind kind = ArgKind::Flag;
  ValueType type = ValueType::Text;
  bool required = false;
  // The value assumed when absent, as text; shown in help for options that
  // take a value. A flag with "true" reads true whether given or not.
  std::optional<std::string> default_text;
  std::string help;
  std::vector<std::string> conflicts_with;  // ids that may not be given with this one
  std::vector<std::string> requires_ids;    // ids that must be given when this one is
  bool global = false;                      // accepted and shown at every depth

  std::string long_name() const;   // "--force-remap"
  std::string value_name() const;  // "FORCE_REMAP"
};

struct CommandDef {
  std::string name;
  std::string about;
  std::string version;  // root only: enables -V/--version
  std::vector<ArgDef> args;
  std::vector<CommandDef> subcommands;
  bool subcommand_required = false;
  // With nothing after the command word, its help goes to standard error as a
  // usage error instead of a missing-argument message.
  bool help_when_empty = false;

  const ArgDef* find_long(const std::string& long_name) const;
  const CommandDef* find_subcommand(const std::string& name) const;
};

// The parse result of one command level: raw value texts by id (flags hold
// "true"; defaults are filled in after a successful match), and at most one
// chosen subcommand with its own result.
struct Matches {
  std::map<std::string, std::vector<std::string>> values;
  std::optional<std::string> subcommand;
  std::unique_ptr<Matches> sub;

  bool has(const std::string& id) const { return values.contains(id); }
};

// The complete definition of the program (built once).
const CommandDef& cli_definition();

// The possible values of an enumerated type, in listing order (empty otherwise).
const std::vector<std::string>& possible_values(ValueType type);

// Checks `args` (the words after the program path) against `root`. Global flags
// are stored in the root's result wherever they were written.
std::variant<Matches, ParserExit> match_arguments(const CommandDef& root,
                                                  const std::vector<std::string>& args);

// The help text of the command at the end of `path` (root first).
std::string render_help(const std::vector<const CommandDef*>& path);
// The usage line of that command, without the "Usage: " prefix.
std::string render_usage(const std::vector<const CommandDef*>& path);
// A usage error against the command at the end of `path`.
ParserExit usage_error(const std::vector<const CommandDef*>& path, const std::string& message);

// Reading the parse result into the records; fails only when the definitions
// and the reads disagree ("the following required argument was not provided: id").
Result<CliCommand> commands_from_arg_matches(Matches& root);

}  // namespace tallowick::cli_args
