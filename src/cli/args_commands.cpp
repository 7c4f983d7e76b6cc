// From the parse result to the command records, and the parser's entry points.
#include <charconv>

#include "cli/args_grammar.h"

namespace tallowick {

// Turns matched command-line words into the records of the parser's result. parse_command_line
// drops the program path and hands the words to parse_arguments, which runs the matcher, reads the
// two global flags from the root result and, if a subcommand was given, walks down the nested
// Matches one command level at a time. The take_ helpers move values out of a Matches, so an id
// can be read just once per level. Ids, subcommand names and number types must agree with
// args_grammar.cpp: a mismatch shows up at run time as a usage error, or passes unnoticed where
// the read is optional.
std::string_view on_off_text(OnOff value) { return value == OnOff::On ? "on" : "off"; }

namespace cli_args {
namespace {

Error missing(const std::string& id) {
  return Error("the following required argument was not provided: " + id, ErrorKind::Usage);
}

// Takes the values stored under `id` out of the parse result.
Result<std::vector<std::string>> take_values(Matches& m, const std::string& id) {
  auto it = m.values.find(id);
  if (it == m.values.end()) return fail(missing(id));
  // The move has to come before the erase, which destroys the stored vector. After that, a second
  // read of the same id fails as missing.
  std::vector<std::string> values = std::move(it->second);
  m.values.erase(it);
  return values;
}

// Takes the first stored text and drops any others, which suits ids that hold one value; ids with
// several values go through take_list.
Result<std::string> take_text(Matches& m, const std::string& id) {
  std::vector<std::string> values = TRY(take_values(m, id));
  if (values.empty()) return fail(missing(id));
  return std::move(values.front());
}

// Treats a failed read as absence and drops the error. It is meant for options with neither a
// default nor a required mark; a misspelled id here gives nullopt instead of an error.
std::optional<std::string> take_optional_text(Matches& m, const std::string& id) {
  auto values = take_values(m, id);
  if (!values || values->empty()) return std::nullopt;
  return std::move(values->front());
}

// An absent id gives an empty list rather than an error. The ids read this way are marked required
// in the definitions, so the matcher has already insisted on at least one value.
std::vector<std::string> take_list(Matches& m, const std::string& id) {
  auto values = take_values(m, id);
  return values ? std::move(*values) : std::vector<std::string>{};
}

std::vector<std::filesystem::path> take_paths(Matches& m, const std::string& id) {
  std::vector<std::filesystem::path> out;
  for (std::string& v : take_list(m, id)) out.emplace_back(std::move(v));
  return out;
}

// Flags are stored as text: "true" when given, otherwise the default text or "false" that
// fill_defaults wrote. An absent id therefore means that the definition lacks the flag or that it
// was already taken, which is an error and not false.
Result<bool> take_flag(Matches& m, const std::string& id) {
  return TRY(take_text(m, id)) == "true";
}

// The matcher has already checked the text against the type's range.
template <class T>
T to_number(const std::string& text) {
  std::string_view digits = text;
  // from_chars does not accept a leading '+', while the matcher does, so "+5" would otherwise
  // leave the value at 0. A '-' stays, as from_chars reads it for signed types.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  T value{};
  // The result is not examined, so T must match the ValueType in the definition: a U16 option read
  // as uint8_t would turn "300" into 0 without an error.
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

template <class T>
Result<T> take_number(Matches& m, const std::string& id) {
  return to_number<T>(TRY(take_text(m, id)));
}

template <class T>
std::optional<T> take_optional_number(Matches& m, const std::string& id) {
  auto text = take_optional_text(m, id);
  if (!text) return std::nullopt;
  return to_number<T>(*text);
}

// Any text other than "on" gives Off; the matcher lets just "on" and "off" through.
OnOff to_on_off(const std::string& text) { return text == "on" ? OnOff::On : OnOff::Off; }

// The texts must stay in step with possible_values for ValueType::Bleed: a word added there but
// not here would be read as Off.
BleedLevel to_bleed(const std::string& text) {
  if (text == "weak") return BleedLevel::Weak;
  if (text == "strong") return BleedLevel::Strong;
  return BleedLevel::Off;
}

std::optional<OnOff> take_optional_on_off(Matches& m, const std::string& id) {
  auto text = take_optional_text(m, id);
  if (!text) return std::nullopt;
  return to_on_off(*text);
}

std::optional<BleedLevel> take_optional_bleed(Matches& m, const std::string& id) {
  auto text = take_optional_text(m, id);
  if (!text) return std::nullopt;
  return to_bleed(*text);
}

Result<BleedLevel> take_bleed(Matches& m, const std::string& id) {
  return to_bleed(TRY(take_text(m, id)));
}

// The named sub-action and its parse result.
Result<std::pair<std::string, Matches*>> take_subcommand(Matches& m) {
  if (!m.subcommand || !m.sub) {
    return fail(Error("a subcommand is required but one was not provided", ErrorKind::Usage));
  }
  // The Matches pointer is borrowed from `m`, which keeps ownership through its unique_ptr, so `m`
  // has to outlive the use of it. The name is a copy.
  return std::pair<std::string, Matches*>{*m.subcommand, m.sub.get()};
}

// The ids read here must be declared by static_create_options_augment_args as a flag, with a
// default or as required; otherwise a read through TRY would fail whenever the user leaves the
// option out.
Result<StaticCreateOptions> static_create_options_from_matches(Matches& m) {
  StaticCreateOptions o;
  o.input = take_paths(m, "input");
  o.threshold = TRY(take_number<uint8_t>(m, "threshold"));
  o.invert = to_on_off(TRY(take_text(m, "invert")));
  o.grayscale_enabled = TRY(take_flag(m, "grayscale_enabled"));
  o.grayscale_brightness = TRY(take_number<int16_t>(m, "grayscale_brightness"));
  o.grayscale_contrast = TRY(take_number<int16_t>(m, "grayscale_contrast"));
  o.grayscale_gamma_percent = TRY(take_number<uint16_t>(m, "grayscale_gamma_percent"));
  o.build = TRY(take_flag(m, "build"));
  o.install = TRY(take_flag(m, "install"));
  o.json = TRY(take_flag(m, "json"));
  return o;
}

Result<AnimatedCreateOptions> animated_create_options_from_matches(Matches& m) {
  AnimatedCreateOptions o;
  o.input = take_paths(m, "input");
  o.fps = TRY(take_number<uint8_t>(m, "fps"));
  o.name = take_optional_text(m, "name");
  o.threshold = TRY(take_number<uint8_t>(m, "threshold"));
  o.invert = to_on_off(TRY(take_text(m, "invert")));
  o.grayscale_enabled = TRY(take_flag(m, "grayscale_enabled"));
  o.grayscale_brightness = TRY(take_number<int16_t>(m, "grayscale_brightness"));
  o.grayscale_contrast = TRY(take_number<int16_t>(m, "grayscale_contrast"));
  o.grayscale_gamma_percent = TRY(take_number<uint16_t>(m, "grayscale_gamma_percent"));
  o.build = TRY(take_flag(m, "build"));
  o.install = TRY(take_flag(m, "install"));
  o.json = TRY(take_flag(m, "json"));
  return o;
}

// rows, cols, horizontal_bleed, vertical_bleed of the grid kinds of create.
template <class Kind>
Status read_grid(Matches& m, Kind& kind) {
  kind.rows = TRY(take_number<uint64_t>(m, "rows"));
  kind.cols = TRY(take_number<uint64_t>(m, "cols"));
  kind.horizontal_bleed = TRY(take_bleed(m, "horizontal_bleed"));
  kind.vertical_bleed = TRY(take_bleed(m, "vertical_bleed"));
  return {};
}

Result<CreateKind> create_kind_from_matches(Matches& m) {
  auto [name, sub] = TRY(take_subcommand(m));
  if (name == "glyph") {
    return CreateKind{CreateKind::Glyph{TRY(static_create_options_from_matches(*sub))}};
  }
  if (name == "grid-glyph") {
    CreateKind::GridGlyph kind;
    kind.options = TRY(static_create_options_from_matches(*sub));
    TRY(read_grid(*sub, kind));
    return CreateKind{std::move(kind)};
  }
  if (name == "animated-glyph") {
    return CreateKind{CreateKind::AnimatedGlyph{TRY(animated_create_options_from_matches(*sub))}};
  }
  // Reached without a test for the last of the four names in the definitions. A new create kind
  // needs its own branch above, or it would be read as this one.
  CreateKind::AnimatedGridGlyph kind;
  kind.options = TRY(animated_create_options_from_matches(*sub));
  TRY(read_grid(*sub, kind));
  return CreateKind{std::move(kind)};
}

Result<ConfigureTarget> configure_target_from_matches(Matches& m) {
  auto [name, sub] = TRY(take_subcommand(m));
  Matches& s = *sub;
  if (name == "glyph") {
    // Threshold and invert have no default under configure, so nullopt means that the user did not
    // give them, whereas create would fill in "64" and "off".
    ConfigureTarget::Glyph t;
    t.source = TRY(take_text(s, "source"));
    t.threshold = take_optional_number<uint8_t>(s, "threshold");
    t.clear_threshold = TRY(take_flag(s, "clear_threshold"));
    t.invert = take_optional_on_off(s, "invert");
    t.json = TRY(take_flag(s, "json"));
    return ConfigureTarget{std::move(t)};
  }
  if (name == "grid-glyph") {
    ConfigureTarget::GridGlyph t;
    t.source = TRY(take_text(s, "source"));
    t.rows = TRY(take_number<uint64_t>(s, "rows"));
    t.cols = TRY(take_number<uint64_t>(s, "cols"));
    // The grid bleeds do carry defaults even under configure: left out, they read "weak"
    // horizontally and "off" vertically.
    t.horizontal_bleed = TRY(take_bleed(s, "horizontal_bleed"));
    t.vertical_bleed = TRY(take_bleed(s, "vertical_bleed"));
    t.threshold = take_optional_number<uint8_t>(s, "threshold");
    t.clear_threshold = TRY(take_flag(s, "clear_threshold"));
    t.invert = take_optional_on_off(s, "invert");
    t.json = TRY(take_flag(s, "json"));
    return ConfigureTarget{std::move(t)};
  }
  // Reached for the remaining name, `animation`. Grid size and bleeds are optional here; the
  // matcher makes sure that rows and cols are either both given or both absent.
  ConfigureTarget::Animation t;
  t.name = TRY(take_text(s, "name"));
  t.fps = take_optional_number<uint8_t>(s, "fps");
  t.threshold = take_optional_number<uint8_t>(s, "threshold");
  t.clear_threshold = TRY(take_flag(s, "clear_threshold"));
  t.invert = take_optional_on_off(s, "invert");
  t.rows = take_optional_number<uint64_t>(s, "rows");
  t.cols = take_optional_number<uint64_t>(s, "cols");
  t.horizontal_bleed = take_optional_bleed(s, "horizontal_bleed");
  t.vertical_bleed = take_optional_bleed(s, "vertical_bleed");
  t.json = TRY(take_flag(s, "json"));
  return ConfigureTarget{std::move(t)};
}

Result<ProjectAction> project_action_from_matches(Matches& m) {
  auto [name, sub] = TRY(take_subcommand(m));
  Matches& s = *sub;
  if (name == "create")
    return ProjectAction{ProjectAction::Create{TRY(create_kind_from_matches(s))}};
  if (name == "configure") {
    return ProjectAction{ProjectAction::Configure{TRY(configure_target_from_matches(s))}};
  }
  if (name == "delete") {
    // delete has one more command level, so the name and the json flag come from the target's own
    // Matches, not from `s`.
    auto [target, target_matches] = TRY(take_subcommand(s));
    DeleteTarget::Animation animation;
    animation.name = TRY(take_text(*target_matches, "name"));
    animation.json = TRY(take_flag(*target_matches, "json"));
    return ProjectAction{ProjectAction::Delete{DeleteTarget{std::move(animation)}}};
  }
  if (name == "build") {
    ProjectAction::Build build;
    build.json = TRY(take_flag(s, "json"));
    build.force_remap = TRY(take_flag(s, "force_remap"));
    return ProjectAction{build};
  }
  if (name == "install-font")
    return ProjectAction{ProjectAction::InstallFont{TRY(take_flag(s, "json"))}};
  if (name == "show-sample")
    return ProjectAction{ProjectAction::ShowSample{TRY(take_flag(s, "json"))}};
  if (name == "doctor") {
    ProjectAction::Doctor doctor;
    doctor.repair = TRY(take_flag(s, "repair"));
    doctor.json = TRY(take_flag(s, "json"));
    return ProjectAction{doctor};
  }
  return ProjectAction{ProjectAction::Tui{}};
}

}  // namespace

Result<CliCommand> commands_from_arg_matches(Matches& root) {
  auto [name, sub] = TRY(take_subcommand(root));
  Matches& m = *sub;
  if (name == "new-project") return CliCommand{CliCommand::NewProject{TRY(take_text(m, "name"))}};
  if (name == "use-project") {
    CliCommand::UseProject use;
    use.project = TRY(take_text(m, "project"));
    use.action = TRY(project_action_from_matches(m));
    return CliCommand{std::move(use)};
  }
  if (name == "list") {
    auto [target, target_matches] = TRY(take_subcommand(m));
    bool json = TRY(take_flag(*target_matches, "json"));
    if (target == "projects")
      return CliCommand{CliCommand::List{ListTarget{ListTarget::Projects{json}}}};
    return CliCommand{CliCommand::List{ListTarget{ListTarget::InstalledFonts{json}}}};
  }
  if (name == "delete-project") {
    CliCommand::DeleteProject del;
    del.projects = take_list(m, "projects");
    del.json = TRY(take_flag(m, "json"));
    return CliCommand{std::move(del)};
  }
  if (name == "uninstall-font") {
    CliCommand::UninstallFont uninstall;
    uninstall.installed_families = take_list(m, "installed_families");
    uninstall.json = TRY(take_flag(m, "json"));
    return CliCommand{std::move(uninstall)};
  }
  if (name == "uninstall-all-fonts") {
    return CliCommand{CliCommand::UninstallAllFonts{TRY(take_flag(m, "json"))}};
  }
  if (name == "doctor") {
    CliCommand::Doctor doctor;
    doctor.repair = TRY(take_flag(m, "repair"));
    doctor.json = TRY(take_flag(m, "json"));
    if (auto manifest = take_optional_text(m, "manifest")) doctor.manifest = *manifest;
    return CliCommand{std::move(doctor)};
  }
  return CliCommand{CliCommand::Tui{}};
}

}  // namespace cli_args

ParseOutcome parse_arguments(const std::vector<std::string>& args) {
  const cli_args::CommandDef& root = cli_args::cli_definition();
  auto matched = cli_args::match_arguments(root, args);
  // The matcher may end with a help, version or error text; it is passed on unchanged and no
  // command is read.
  if (auto* exit = std::get_if<ParserExit>(&matched)) return std::move(*exit);
  cli_args::Matches& matches = std::get<cli_args::Matches>(matched);

  Cli cli;
  // The global flags, both always present after a successful match.
  auto debug = cli_args::take_flag(matches, "debug");
  if (!debug) return cli_command(debug.error().message());
  auto auto_install = cli_args::take_flag(matches, "ffmpeg_auto_install");
  if (!auto_install) return cli_command(auto_install.error().message());
  cli.debug = *debug;
  cli.ffmpeg_auto_install = *auto_install;
  // Without a subcommand, cli.command keeps its initial state. The test is needed because
  // commands_from_arg_matches would report the missing subcommand as an error, while the bare
  // program name is a valid call.
  if (matches.subcommand) {
    auto command = cli_args::commands_from_arg_matches(matches);
    if (!command) return cli_command(command.error().message());
    cli.command = std::move(*command);
  }
  return cli;
}

ParseOutcome parse_command_line(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // argv[0] is the program path, which the matcher does not expect. With argc of 0 or 1 the list
  // is empty.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_arguments(args);
}

// Builds the error against the root alone, so the usage line reads `tallowick [OPTIONS] [COMMAND]`
// whichever subcommand the words named.
ParserExit cli_command(const std::string& message) {
  return cli_args::usage_error({&cli_args::cli_definition()}, message);
}

}  // namespace tallowick
