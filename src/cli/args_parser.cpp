// The generic matcher behind the command definitions, and the help, usage and
// error texts it prints.
#include <fmt/format.h>

#include <charconv>
#include <limits>

#include "cli/args_grammar.h"

namespace tallowick::cli_args {
namespace {

using Path = std::vector<const CommandDef*>;

// Checks command-line words against the command tree, and writes the help, usage and error texts
// for the level reached. match_arguments walks the words once, keeping a path of definitions and a
// chain of nested Matches that grow together at each subcommand. It ends early with a ParserExit
// for help, version or the first error; otherwise it validates the innermost level and fills in
// defaults. Outer levels are validated as they are left. Validation comes before the defaults, so
// that a stored id means the user wrote it. Paths and argument lists hold pointers into the
// definitions, which must outlive them.
constexpr const char* kProgram = "tallowick";
constexpr const char* kHelpAbout = "Print this message or the help of the given subcommand(s)";

// A word that the parser reads as an option rather than a value: "-" alone is a value.
bool is_flag_like(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

bool is_positional(const ArgDef& a) {
  return a.kind == ArgKind::Positional || a.kind == ArgKind::PositionalList;
}

bool takes_value(const ArgDef& a) {
  return a.kind == ArgKind::Option || a.kind == ArgKind::RepeatedList;
}

// How an argument is named in usage lines and messages.
std::string display(const ArgDef& a) {
  switch (a.kind) {
    case ArgKind::Flag:
      return a.long_name();
    case ArgKind::Positional:
      return "<" + a.value_name() + ">";
    case ArgKind::PositionalList:
      return "<" + a.value_name() + ">...";
    case ArgKind::Option:
      return a.long_name() + " <" + a.value_name() + ">";
    case ArgKind::RepeatedList:
      return a.long_name() + " <" + a.value_name() + ">...";
  }
  return a.id;
}

std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The two bounds have different types so that one record can hold both -32768 and the largest
// 64-bit unsigned value.
struct IntRange {
  bool is_signed;
  long long min;
  unsigned long long max;
};

std::optional<IntRange> int_range(ValueType type) {
  switch (type) {
    case ValueType::U8:
      return IntRange{false, 0, 255};
    case ValueType::U16:
      return IntRange{false, 0, 65535};
    case ValueType::I16:
      return IntRange{true, -32768, 32767};
    case ValueType::U64:
      return IntRange{false, 0, std::numeric_limits<unsigned long long>::max()};
    default:
      return std::nullopt;
  }
}

// Why `text` is not a value of `arg`'s type, or nullopt when it is one.
// Numbers are decimal only: an optional sign ('-' for signed types only) and digits.
std::optional<std::string> value_problem(const ArgDef& arg, const std::string& text) {
  if (auto range = int_range(arg.type)) {
    std::string_view digits = text;
    bool negative = false;
    // A '-' before an unsigned type is left in place and then fails the digit test, so `-1` for a
    // U8 is "not a decimal integer" rather than out of range.
    if (!digits.empty() && (digits[0] == '+' || (range->is_signed && digits[0] == '-'))) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty()) return "not a decimal integer";
    for (char c : digits) {
      if (c < '0' || c > '9') return "not a decimal integer";
    }
    // The digits are read as an unsigned 64-bit magnitude with the sign kept apart. A number too
    // large for that makes from_chars report an error, which counts as not fitting.
    unsigned long long magnitude = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    bool fits = ec == std::errc() && end == digits.data() + digits.size();
    if (fits) {
      // The negative limit is worked out without negating min itself, which would overflow for the
      // lowest value of its type. For I16, -(-32768 + 1) is 32767, plus 1 gives 32768, so -32768
      // passes and -32769 does not.
      fits = negative ? magnitude <= static_cast<unsigned long long>(-(range->min + 1)) + 1
                      : magnitude <= range->max;
    }
    if (!fits) return fmt::format("{} is not in {}..={}", text, range->min, range->max);
    return std::nullopt;
  }
  const auto& values = possible_values(arg.type);
  if (!values.empty()) {
    for (const std::string& v : values) {
      if (v == text) return std::nullopt;
    }
    return "";  // the message lists the possible values instead
  }
  // Text and Path accept anything, the empty string included.
  return std::nullopt;
}

std::string invalid_value_message(const ArgDef& arg, const std::string& text,
                                  const std::string& problem) {
  std::string message = fmt::format("invalid value '{}' for '{}'", text, display(arg));
  // An empty problem is the sign from value_problem to list the allowed words, as in `invalid
  // value 'maybe' for '--invert <INVERT>'` followed by `[possible values: on, off]`.
  if (!problem.empty()) return message + ": " + problem;
  return message + "\n  [possible values: " + join(possible_values(arg.type), ", ") + "]";
}

// One section of a help listing: left column, right column.
std::string render_rows(const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string out;
  for (const auto& [left, right] : rows) {
    out += left;
    // Pads to the widest left column plus two. For the rows of `list`, `  installed-fonts` is 17
    // wide, so `  help` with 6 gets 13 spaces. Rows without right text leave no trailing blanks.
    if (!right.empty()) out += std::string(width - left.size() + 2, ' ') + right;
    out += "\n";
  }
  return out;
}

// Joins help text, default and allowed words in this order, leaving out what is absent;
// --horizontal-bleed gives `[default: weak] [possible values: off, weak, strong]`. Defaults of
// flags are not shown.
std::string option_notes(const ArgDef& a) {
  std::vector<std::string> parts;
  if (!a.help.empty()) parts.push_back(a.help);
  if (takes_value(a) && a.default_text) parts.push_back("[default: " + *a.default_text + "]");
  const auto& values = possible_values(a.type);
  if (takes_value(a) && !values.empty()) {
    parts.push_back("[possible values: " + join(values, ", ") + "]");
  }
  return join(parts, " ");
}

std::vector<const ArgDef*> positionals_of(const CommandDef& def) {
  std::vector<const ArgDef*> out;
  for (const ArgDef& a : def.args) {
    if (is_positional(a)) out.push_back(&a);
  }
  return out;
}

// Required arguments that are missing, conflicts and unmet requirements of one
// level, then (at the end of the words) a missing sub-action.
std::optional<ParserExit> validate(const Path& path, const Matches& m, bool at_end) {
  const CommandDef& def = *path.back();
  for (const ArgDef& a : def.args) {
    if (!m.has(a.id)) continue;
    for (const std::string& other_id : a.conflicts_with) {
      if (!m.has(other_id)) continue;
      for (const ArgDef& other : def.args) {
        if (other.id == other_id) {
          return usage_error(path, fmt::format("the argument '{}' cannot be used with '{}'",
                                               display(a), display(other)));
        }
      }
    }
  }
  std::vector<std::string> missing;
  for (const ArgDef& a : def.args) {
    // An argument is needed if it is marked required or if some given argument lists its id. With
    // --rows given and --cols not, cols turns up through the requires_ids of rows. Missing ones
    // are collected first, so one message names them together.
    bool needed = a.required;
    for (const ArgDef& b : def.args) {
      if (!m.has(b.id)) continue;
      for (const std::string& id : b.requires_ids) needed = needed || id == a.id;
    }
    if (needed && !m.has(a.id)) missing.push_back("  " + display(a));
  }
  if (!missing.empty()) {
    return usage_error(
        path, "the following required arguments were not provided:\n" + join(missing, "\n"));
  }
  // Skipped while the matcher is stepping into a subcommand, because the choice is stored only
  // after this check has passed.
  if (at_end && def.subcommand_required && !m.subcommand) {
    std::vector<std::string> names;
    for (const CommandDef& sub : def.subcommands) names.push_back(sub.name);
    names.push_back("help");
    return usage_error(path, "a subcommand is required but one was not provided\n  [subcommands: " +
                                 join(names, ", ") + "]");
  }
  return std::nullopt;
}

// Fills every absent argument that has a default (flags read false) at every level.
void fill_defaults(const CommandDef& def, Matches& m) {
  for (const ArgDef& a : def.args) {
    if (m.has(a.id)) continue;
    if (a.default_text) {
      m.values[a.id] = {*a.default_text};
    } else if (a.kind == ArgKind::Flag) {
      m.values[a.id] = {"false"};
    }
  }
  // The lookup finds its command, as the matcher stores only names it found in this same
  // definition. An option without a default stays absent, which the optional reads rely on.
  if (m.subcommand && m.sub) fill_defaults(*def.find_subcommand(*m.subcommand), *m.sub);
}

// The help of the generated `help` sub-action itself (`help help`).
std::string render_help_of_help(const Path& path) {
  std::string usage = kProgram;
  for (size_t i = 1; i < path.size(); ++i) {
    usage += " " + path[i]->name;
    for (const ArgDef* p : positionals_of(*path[i])) usage += fmt::format(" {}", display(*p));
  }
  return std::string(kHelpAbout) + "\n\nUsage: " + usage +
         " help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n";
}

// `help [COMMAND]...` at the command at the end of `path`.
ParserExit help_subcommand(Path path, const std::vector<std::string>& args, size_t next) {
  for (size_t i = next; i < args.size(); ++i) {
    // The global flags are accepted here too; they change nothing in a help text.
    if (const ArgDef* global = path.front()->find_long(args[i]); global && global->global) continue;
    if (args[i] == "help" && !path.back()->subcommands.empty())
      return ParserExit{0, render_help_of_help(path), false};
    // Other words have to name a command below the current one, so `help use-project create` ends
    // at the help of create without needing a project.
    const CommandDef* sub = path.back()->find_subcommand(args[i]);
    if (!sub) return usage_error(path, fmt::format("unrecognized subcommand '{}'", args[i]));
    path.push_back(sub);
  }
  return ParserExit{0, render_help(path), false};
}

}  // namespace

std::string ArgDef::long_name() const {
  std::string out = "--" + id;
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

std::string ArgDef::value_name() const {
  std::string out = id;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Names have to match in full, with no abbreviations. Positionals are skipped, so `--project` is
// not a way to give <PROJECT>.
const ArgDef* CommandDef::find_long(const std::string& long_name_text) const {
  for (const ArgDef& a : args) {
    if (!is_positional(a) && a.long_name() == long_name_text) return &a;
  }
  return nullptr;
}

const CommandDef* CommandDef::find_subcommand(const std::string& sub_name) const {
  for (const CommandDef& c : subcommands) {
    if (c.name == sub_name) return &c;
  }
  return nullptr;
}

// The lists are static so that the returned references stay valid. to_on_off and to_bleed must
// know the same words, as they map an unknown one to Off.
const std::vector<std::string>& possible_values(ValueType type) {
  static const std::vector<std::string> on_off = {"on", "off"};
  static const std::vector<std::string> bleed = {"off", "weak", "strong"};
  static const std::vector<std::string> none;
  if (type == ValueType::OnOff) return on_off;
  if (type == ValueType::Bleed) return bleed;
  return none;
}

std::string render_usage(const Path& path) {
  std::string out = kProgram;
  for (size_t i = 1; i < path.size(); ++i) {
    out += " " + path[i]->name;
    if (i + 1 < path.size()) {
      // Positionals of the outer commands are part of the line, their options are not. Example:
      // `tallowick use-project <PROJECT> configure grid-glyph [OPTIONS] --rows <ROWS> --cols
      // <COLS> <SOURCE>`.
      for (const ArgDef* p : positionals_of(*path[i])) out += fmt::format(" {}", display(*p));
    }
  }
  const CommandDef& def = *path.back();
  out += " [OPTIONS]";
  for (const ArgDef& a : def.args) {
    if (a.required && takes_value(a)) out += fmt::format(" {}", display(a));
  }
  for (const ArgDef* p : positionals_of(def)) {
    out += p->required ? fmt::format(" {}", display(*p)) : fmt::format(" [{}]", p->value_name());
  }
  if (!def.subcommands.empty()) out += def.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

std::string render_help(const Path& path) {
  const CommandDef& def = *path.back();
  std::string out;
  if (!def.about.empty()) out += def.about + "\n\n";
  out += "Usage: " + render_usage(path) + "\n";

  if (!def.subcommands.empty()) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CommandDef& sub : def.subcommands) rows.emplace_back("  " + sub.name, sub.about);
    rows.emplace_back("  help", kHelpAbout);
    out += "\nCommands:\n" + render_rows(rows);
  }

  std::vector<std::pair<std::string, std::string>> positional_rows;
  for (const ArgDef* p : positionals_of(def)) {
    positional_rows.emplace_back("  " + display(*p), option_notes(*p));
  }
  if (!positional_rows.empty()) out += "\nArguments:\n" + render_rows(positional_rows);

  // The command's own options, then the global flags, then help and version.
  std::vector<std::pair<std::string, std::string>> option_rows;
  auto add_option = [&](const ArgDef& a) {
    option_rows.emplace_back("      " + display(a), option_notes(a));
  };
  for (const ArgDef& a : def.args) {
    // Global flags are left to the next loop; at the root, where both loops see the same list,
    // they would otherwise appear twice.
    if (!is_positional(a) && !a.global) add_option(a);
  }
  for (const ArgDef& a : path.front()->args) {
    if (a.global) add_option(a);
  }
  option_rows.emplace_back("  -h, --help", "Print help");
  if (!def.version.empty()) option_rows.emplace_back("  -V, --version", "Print version");
  out += "\nOptions:\n" + render_rows(option_rows);
  return out;
}

ParserExit usage_error(const Path& path, const std::string& message) {
  return ParserExit{2,
                    "error: " + message + "\n\nUsage: " + render_usage(path) +
                        "\n\nFor more information, try '--help'.\n",
                    true};
}

std::variant<Matches, ParserExit> match_arguments(const CommandDef& root,
                                                  const std::vector<std::string>& args) {
  Matches root_matches;
  Path path{&root};
  Matches* current = &root_matches;
  size_t next_positional = 0;
  bool words_after_command = false;  // anything written after the command word
  bool only_positionals = false;     // after "--"

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    const CommandDef& def = *path.back();
    words_after_command = true;

    if (!only_positionals && word == "--") {
      only_positionals = true;
      continue;
    }

    if (!only_positionals && is_flag_like(word)) {
      // Help is answered at once for the level reached, before validation, so `use-project --help`
      // works without a project.
      if (word == "-h" || word == "--help") return ParserExit{0, render_help(path), false};
      if ((word == "-V" || word == "--version") && !def.version.empty()) {
        return ParserExit{0, std::string(kProgram) + " " + def.version + "\n", false};
      }
      std::string name = word;
      std::optional<std::string> inline_value;
      // Only the first '=' splits, so `--name=a=b` gives the value `a=b`. A word with a single
      // dash is not split.
      if (size_t eq = word.find('='); word.starts_with("--") && eq != std::string::npos) {
        name = word.substr(0, eq);
        inline_value = word.substr(eq + 1);
      }
      // The command's own options come first, then the root's global flags. A global is stored in
      // the root's result, so writing --debug both before and after a subcommand counts as a
      // duplicate below.
      const ArgDef* arg = def.find_long(name);
      Matches* target = current;
      if (!arg) {
        const ArgDef* global = root.find_long(name);
        if (global && global->global) {
          arg = global;
          target = &root_matches;
        }
      }
      if (!arg) return usage_error(path, fmt::format("unexpected argument '{}' found", word));
      if (arg->kind != ArgKind::RepeatedList && target->has(arg->id)) {
        return usage_error(
            path, fmt::format("the argument '{}' cannot be used multiple times", display(*arg)));
      }
      if (arg->kind == ArgKind::Flag) {
        if (inline_value) {
          return usage_error(path, fmt::format("unexpected value '{}' for '{}' found; no more "
                                               "were expected",
                                               *inline_value, display(*arg)));
        }
        target->values[arg->id] = {"true"};
        continue;
      }
      std::vector<std::string> values;
      if (inline_value) {
        values.push_back(*inline_value);
      } else {
        size_t limit = arg->kind == ArgKind::Option ? 1 : args.size();
        // An Option takes one word, a RepeatedList as many as follow up to the next flag-like
        // word, `--` included. In `--input a.png b.png --fps 12` the two file names become values.
        // `++i` moves the outer loop past them.
        while (i + 1 < args.size() && values.size() < limit && !is_flag_like(args[i + 1])) {
          values.push_back(args[++i]);
        }
      }
      // `--name=` does not land here, as its empty text counts as a value. `--grayscale-brightness
      // -20` does, since -20 looks like a flag, and the tip suggests `--grayscale-brightness=-20`.
      if (values.empty()) {
        std::string message =
            fmt::format("a value is required for '{}' but none was supplied", display(*arg));
        if (i + 1 < args.size() && args[i + 1] != "--") {
          message += fmt::format("\n\n  tip: to pass '{}' as a value, use '{}={}'", args[i + 1],
                                 arg->long_name(), args[i + 1]);
        }
        return usage_error(path, message);
      }
      for (const std::string& v : values) {
        if (auto problem = value_problem(*arg, v)) {
          return usage_error(path, invalid_value_message(*arg, v, *problem));
        }
      }
      // Appending matters for RepeatedList: `--input a b --input c` stores a, b, c. For an Option
      // the list is still empty here because of the duplicate test above.
      auto& stored = target->values[arg->id];
      stored.insert(stored.end(), values.begin(), values.end());
      continue;
    }

    if (!only_positionals && !def.subcommands.empty()) {
      if (word == "help") return help_subcommand(path, args, i + 1);
      // Subcommand names are tried before positionals, so in `use-project build` the word is taken
      // as the action and <PROJECT> is reported as missing.
      if (const CommandDef* sub = def.find_subcommand(word)) {
        // The outer level has to be checked now, since its positionals and non-global options
        // cannot be given any more. Doing so before path grows makes the usage line show the outer
        // command.
        if (auto problem = validate(path, *current, /*at_end=*/false)) return *problem;
        current->subcommand = word;
        current->sub = std::make_unique<Matches>();
        current = current->sub.get();
        path.push_back(sub);
        next_positional = 0;
        // The subcommand's own name does not count as a word after itself, so a bare `use-project
        // demo create` still prints the help of create.
        words_after_command = false;
        continue;
      }
    }

    std::vector<const ArgDef*> positionals = positionals_of(def);
    if (next_positional < positionals.size()) {
      const ArgDef& p = *positionals[next_positional];
      current->values[p.id].push_back(word);
      if (p.kind == ArgKind::Positional) ++next_positional;
      continue;
    }
    if (!def.subcommands.empty()) {
      return usage_error(path, fmt::format("unrecognized subcommand '{}'", word));
    }
    return usage_error(path, fmt::format("unexpected argument '{}' found", word));
  }

  // Checked before validate, which would otherwise answer with missing arguments. A global flag
  // after the command word counts as a word, so `use-project --debug` gives the error instead of
  // the help.
  if (path.back()->help_when_empty && !words_after_command) {
    return ParserExit{2, render_help(path), true};
  }
  if (auto problem = validate(path, *current, /*at_end=*/true)) return *problem;
  // Has to follow validation: a filled-in "false" for clear_threshold would make --threshold a
  // conflict even when given alone.
  fill_defaults(root, root_matches);
  return root_matches;
}

}  // namespace tallowick::cli_args
