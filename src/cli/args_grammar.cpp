// The program's command definitions: top-level commands, the use-project
// actions, the creation option sets and the configure targets.
#include "cli/args_grammar.h"

namespace tallowick::cli_args {
namespace {

// Builds the tree of commands and arguments that the matcher checks words against and the help
// renderer prints. Small factory functions make single arguments and commands, the augment
// functions append whole option sets so that related commands can share them, and cli_augment_args
// joins the parts under the root. The tree is built bottom up by copying, so a command has to be
// complete before it is placed in its parent's subcommands. Ids, command names and value types are
// used again in args_commands.cpp, so a change here needs the matching change there.
ArgDef flag(std::string id, std::string help = {}) {
  ArgDef a;
  a.id = std::move(id);
  a.kind = ArgKind::Flag;
  a.help = std::move(help);
  return a;
}

// Gives a required word in a fixed place. The type stays Text; the matcher does not run its value
// check on positionals.
ArgDef positional(std::string id) {
  ArgDef a;
  a.id = std::move(id);
  a.kind = ArgKind::Positional;
  a.required = true;
  return a;
}

// Takes in all further plain words of its command, so a positional declared after it would never
// be filled.
ArgDef positional_list(std::string id) {
  ArgDef a;
  a.id = std::move(id);
  a.kind = ArgKind::PositionalList;
  a.required = true;
  return a;
}

// With neither a default nor `required`, an absent option leaves no entry in Matches, and the
// reader has to use a take_optional_ form. A default is shown in the help and filled in after the
// match.
ArgDef option(std::string id, ValueType type, std::optional<std::string> default_text = {},
              bool required = false) {
  ArgDef a;
  a.id = std::move(id);
  a.kind = ArgKind::Option;
  a.type = type;
  a.default_text = std::move(default_text);
  a.required = required;
  return a;
}

CommandDef command(std::string name, std::string about = {}) {
  CommandDef c;
  c.name = std::move(name);
  c.about = std::move(about);
  return c;
}

// The default texts shared by the options of the use-project actions.
constexpr const char* kDefaultThreshold = "64";
// Default texts go into the result without the matcher's value check, so each has to be valid for
// the type of its options: "on" or "off" here, a decimal number in range for the numeric ones.
constexpr const char* kDefaultInvert = "off";
constexpr const char* kDefaultBrightnessContrast = "0";
constexpr const char* kDefaultGammaPercent = "100";
constexpr const char* kDefaultHorizontalBleed = "weak";
constexpr const char* kDefaultVerticalBleed = "off";

// The ten options of StaticCreateOptions, in field order.
void static_create_options_augment_args(CommandDef& cmd) {
  ArgDef input;
  input.id = "input";
  input.kind = ArgKind::RepeatedList;
  input.type = ValueType::Path;
  // The matcher refuses an occurrence of --input without a value, so this mark amounts to one path
  // or more.
  input.required = true;
  cmd.args.push_back(input);
  cmd.args.push_back(option("threshold", ValueType::U8, kDefaultThreshold));
  cmd.args.push_back(option("invert", ValueType::OnOff, kDefaultInvert));
  ArgDef grayscale = flag("grayscale_enabled");
  grayscale.default_text = "false";
  cmd.args.push_back(grayscale);
  cmd.args.push_back(option("grayscale_brightness", ValueType::I16, kDefaultBrightnessContrast));
  cmd.args.push_back(option("grayscale_contrast", ValueType::I16, kDefaultBrightnessContrast));
  cmd.args.push_back(option("grayscale_gamma_percent", ValueType::U16, kDefaultGammaPercent));
  cmd.args.push_back(flag("build"));
  cmd.args.push_back(flag("install"));
  cmd.args.push_back(flag("json"));
}

// The twelve options of AnimatedCreateOptions, in field order.
void animated_create_options_augment_args(CommandDef& cmd) {
  ArgDef input;
  input.id = "input";
  input.kind = ArgKind::RepeatedList;
  input.type = ValueType::Path;
  input.required = true;
  cmd.args.push_back(input);
  // Required and without a default, so leaving it out is reported by validate; `name` below has
  // neither mark and may be absent.
  cmd.args.push_back(option("fps", ValueType::U8, std::nullopt, /*required=*/true));
  cmd.args.push_back(option("name", ValueType::Text));
  cmd.args.push_back(option("threshold", ValueType::U8, kDefaultThreshold));
  cmd.args.push_back(option("invert", ValueType::OnOff, kDefaultInvert));
  // Defaults to true: grayscale processing is always on for animations.
  ArgDef grayscale = flag("grayscale_enabled");
  grayscale.default_text = "true";
  cmd.args.push_back(grayscale);
  cmd.args.push_back(option("grayscale_brightness", ValueType::I16, kDefaultBrightnessContrast));
  cmd.args.push_back(option("grayscale_contrast", ValueType::I16, kDefaultBrightnessContrast));
  cmd.args.push_back(option("grayscale_gamma_percent", ValueType::U16, kDefaultGammaPercent));
  cmd.args.push_back(flag("build"));
  cmd.args.push_back(flag("install"));
  cmd.args.push_back(flag("json"));
}

// rows, cols (required) and the two bleeds with their defaults.
void grid_options_augment_args(CommandDef& cmd) {
  cmd.args.push_back(option("rows", ValueType::U64, std::nullopt, /*required=*/true));
  cmd.args.push_back(option("cols", ValueType::U64, std::nullopt, /*required=*/true));
  cmd.args.push_back(option("horizontal_bleed", ValueType::Bleed, kDefaultHorizontalBleed));
  cmd.args.push_back(option("vertical_bleed", ValueType::Bleed, kDefaultVerticalBleed));
}

// --threshold (conflicting with --clear-threshold), --clear-threshold, --invert.
void override_options_augment_args(CommandDef& cmd) {
  ArgDef threshold = option("threshold", ValueType::U8);
  // Stated on one side only, which is enough: validate looks at the list of each given argument,
  // so the order of the two words does not matter. The message names --threshold first in either
  // case.
  threshold.conflicts_with = {"clear_threshold"};
  cmd.args.push_back(threshold);
  cmd.args.push_back(flag("clear_threshold"));
  cmd.args.push_back(option("invert", ValueType::OnOff));
}

void configure_augment_subcommands(CommandDef& configure) {
  CommandDef glyph = command("glyph");
  glyph.args.push_back(positional("source"));
  override_options_augment_args(glyph);
  glyph.args.push_back(flag("json"));

  CommandDef grid = command("grid-glyph");
  grid.args.push_back(positional("source"));
  // Shares the set used by create, so rows and cols are required here, and bleeds left out read as
  // "weak" and "off" rather than as not given.
  grid_options_augment_args(grid);
  override_options_augment_args(grid);
  grid.args.push_back(flag("json"));

  CommandDef animation = command("animation");
  animation.args.push_back(positional("name"));
  animation.args.push_back(option("fps", ValueType::U8));
  override_options_augment_args(animation);
  ArgDef rows = option("rows", ValueType::U64);
  // Each of the two requires both, so --rows alone is refused with `--cols <COLS>` as missing, and
  // the other way round. The self-reference is met as soon as the option is given.
  rows.requires_ids = {"rows", "cols"};
  ArgDef cols = option("cols", ValueType::U64);
  cols.requires_ids = {"rows", "cols"};
  animation.args.push_back(rows);
  animation.args.push_back(cols);
  animation.args.push_back(option("horizontal_bleed", ValueType::Bleed));
  animation.args.push_back(option("vertical_bleed", ValueType::Bleed));
  animation.args.push_back(flag("json"));

  configure.subcommands = {glyph, grid, animation};
}

// A command that needs one of its sub-actions, and shows its help when nothing follows it.
void require_subcommand(CommandDef& cmd) {
  // The root does not get these two marks, so the bare program name is accepted. With them,
  // `use-project` alone prints its help, while `use-project demo` is told that a subcommand is
  // required.
  cmd.subcommand_required = true;
  cmd.help_when_empty = true;
}

void use_project_augment_subcommands(CommandDef& use_project) {
  CommandDef create = command("create");
  CommandDef glyph = command("glyph");
  static_create_options_augment_args(glyph);
  CommandDef grid_glyph = command("grid-glyph");
  static_create_options_augment_args(grid_glyph);
  grid_options_augment_args(grid_glyph);
  CommandDef animated = command("animated-glyph");
  animated_create_options_augment_args(animated);
  CommandDef animated_grid = command("animated-grid-glyph");
  animated_create_options_augment_args(animated_grid);
  grid_options_augment_args(animated_grid);
  create.subcommands = {glyph, grid_glyph, animated, animated_grid};
  require_subcommand(create);

  CommandDef configure = command("configure");
  configure_augment_subcommands(configure);
  require_subcommand(configure);

  CommandDef del = command("delete");
  CommandDef animation = command("animation");
  animation.args.push_back(positional("name"));
  animation.args.push_back(flag("json"));
  del.subcommands = {animation};
  require_subcommand(del);

  CommandDef build = command("build");
  build.args = {flag("json"), flag("force_remap")};
  CommandDef install = command("install-font");
  install.args = {flag("json")};
  CommandDef sample = command("show-sample");
  sample.args = {flag("json")};
  CommandDef doctor = command("doctor");
  doctor.args = {flag("repair"), flag("json")};
  CommandDef tui = command("tui");

  use_project.subcommands = {create, configure, del, build, install, sample, doctor, tui};
}

CommandDef cli_augment_args(CommandDef root) {
  ArgDef debug = flag("debug",
                      "Enable verbose image-to-glyph debug artifacts and logs (writes to project "
                      "`debug/`)");
  // Global flags are found from any depth through the root definition and stored in the root's
  // result, where parse_arguments reads them.
  debug.global = true;
  ArgDef auto_install = flag("ffmpeg_auto_install",
                             "Allow tallowick to execute an OS package-manager FFmpeg install "
                             "command when FFmpeg is missing");
  auto_install.global = true;
  root.args = {debug, auto_install};

  CommandDef new_project =
      command("new-project", "Create a self-contained project in the current directory");
  new_project.args = {positional("name")};

  CommandDef use_project =
      command("use-project", "Run an operation against a project selected by directory basename");
  use_project.args = {positional("project")};
  use_project_augment_subcommands(use_project);
  require_subcommand(use_project);

  CommandDef list = command("list", "List projects or managed installed fonts");
  CommandDef projects = command("projects");
  projects.args = {flag("json")};
  CommandDef installed = command("installed-fonts");
  installed.args = {flag("json")};
  list.subcommands = {projects, installed};
  require_subcommand(list);

  CommandDef delete_project =
      command("delete-project", "Delete one or more projects after validating the whole batch");
  // --json may stand before, between or after the project names, since the list keeps its place
  // open.
  delete_project.args = {positional_list("projects"), flag("json")};

  CommandDef uninstall_font =
      command("uninstall-font", "Uninstall one or more exact managed installed family names");
  uninstall_font.args = {positional_list("installed_families"), flag("json")};

  CommandDef uninstall_all =
      command("uninstall-all-fonts", "Remove all managed installed tallowick fonts and metadata");
  uninstall_all.args = {flag("json")};

  CommandDef doctor =
      command("doctor", "Inspect and repair global managed-install and Unicode registry health");
  doctor.args = {flag("repair"), flag("json"), option("manifest", ValueType::Path)};

  CommandDef tui = command("tui", "Launch the workspace TUI");

  root.subcommands = {new_project,    use_project,   list,   delete_project,
                      uninstall_font, uninstall_all, doctor, tui};
  // A version that is not empty is what turns on -V and --version, so these work at the root level
  // and not after a subcommand.
  root.version = "0.1.5";
  root.about = "TUI-first CLI for building self-contained monochrome glyph font projects.";
  return root;
}

}  // namespace

const CommandDef& cli_definition() {
  // Built on the first call and kept until the program ends. The matcher and the renderers hold
  // pointers into this tree, so it has to stay in place unchanged.
  static const CommandDef definition = cli_augment_args(command("tallowick"));
  return definition;
}

}  // namespace tallowick::cli_args
