/*
 * Runs word lists through parse_arguments and compares the outcome, which is either a filled Cli
 * or a ParserExit with a status, a text and a choice of output stream. The helpers at the top
 * unwrap the expected alternative and build expected Cli values, so a table row needs little more
 * than its words and the nested command. The tests go from what parses, through usage errors with
 * status 2, to the version and help texts. Messages and help are compared literally, so new
 * options or changed wording in the parser must be carried over here.
 */
#include "cli/args.h"

#include <gtest/gtest.h>

#include <regex>

namespace tallowick {
namespace {

using Args = std::vector<std::string>;

// Joins the words for trace and failure messages. Nothing is quoted, so the two words
// "new-project" and "my font" read like three; the text is for people and can't be split back into
// the list.
std::string joined(const Args& args) {
  std::string out;
  // The blank goes ahead of a word once out holds something, so "a" and "b" give "a b" with no
  // blank at either end.
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Unwraps a successful parse. If the parser stopped instead, its text is added to the failure
// message, which tells why the words were refused.
Cli parsed(const Args& args) {
  ParseOutcome r = parse_arguments(args);
  if (auto* exit = std::get_if<ParserExit>(&r)) {
    // ADD_FAILURE marks the test as failed but lets it run on, so a value must still be returned.
    // The default Cli is also the right answer for an empty word list, so the comparison alone
    // would not catch every failure.
    ADD_FAILURE() << joined(args) << " did not parse:\n" << exit->text;
    return {};
  }
  return std::get<Cli>(r);
}

// The counterpart of parsed, for words that must end in help, a version or a usage error. It
// returns a copy, since the outcome r dies with this call.
ParserExit exited(const Args& args) {
  ParseOutcome r = parse_arguments(args);
  if (auto* exit = std::get_if<ParserExit>(&r)) return *exit;
  ADD_FAILURE() << joined(args) << " parsed but should not";
  return {};
}

// Builds the expected Cli around a command. The two flags are the global ones, which belong to the
// Cli and not to the command, wherever they stood among the words.
Cli with(CliCommand command, bool debug = false, bool auto_install = false) {
  Cli cli;
  cli.debug = debug;
  cli.ffmpeg_auto_install = auto_install;
  cli.command = std::move(command);
  return cli;
}

Cli use(std::string project, ProjectAction action) {
  return with(CliCommand{CliCommand::UseProject{std::move(project), std::move(action)}});
}

// The project name is fixed to "demo" here and in configure, matching the words that the tables'
// loops put ahead of each row.
Cli create(CreateKind kind) {
  return use("demo", ProjectAction{ProjectAction::Create{std::move(kind)}});
}

Cli configure(ConfigureTarget target) {
  return use("demo", ProjectAction{ProjectAction::Configure{std::move(target)}});
}

// Lets the expected input lists be written as plain strings; the order is kept, and the options
// compare it.
std::vector<std::filesystem::path> paths(std::initializer_list<const char*> names) {
  std::vector<std::filesystem::path> out;
  for (const char* n : names) out.emplace_back(n);
  return out;
}

TEST(ParseArguments, TopLevelCommands) {
  // The members are repair, json and manifest, in this order. Two rows share this value, because
  // the order in which flags are given must not matter.
  Cli doctor_both = with(CliCommand{CliCommand::Doctor{true, true, std::nullopt}});
  struct Case {
    Args args;
    Cli expected;
  };
  // Some rows mark limits of the grammar. After new-project the word "help" is a name and not a
  // subcommand. A lone "-" is an ordinary value, and after "--" even "--json" is one, so that row
  // expects three projects and json false. Flags may stand between the values of a list, as in a b
  // --json c. The global flags are accepted before, between and after the subcommands. A value may
  // follow its option as the next word or after an equals sign.
  std::vector<Case> cases = {
      {{}, Cli{}},
      {{"--debug"}, Cli{true, false, std::nullopt}},
      {{"--ffmpeg-auto-install", "--debug"}, Cli{true, true, std::nullopt}},
      {{"new-project", "my font"}, with(CliCommand{CliCommand::NewProject{"my font"}})},
      {{"new-project", "help"}, with(CliCommand{CliCommand::NewProject{"help"}})},
      {{"list", "projects", "--json"},
       with(CliCommand{CliCommand::List{ListTarget{ListTarget::Projects{true}}}})},
      {{"list", "installed-fonts"},
       with(CliCommand{CliCommand::List{ListTarget{ListTarget::InstalledFonts{false}}}})},
      {{"delete-project", "a", "b", "--json", "c"},
       with(CliCommand{CliCommand::DeleteProject{{"a", "b", "c"}, true}})},
      {{"uninstall-font", "One", "Two Words", "-"},
       with(CliCommand{CliCommand::UninstallFont{{"One", "Two Words", "-"}, false}})},
      {{"uninstall-all-fonts", "--json"}, with(CliCommand{CliCommand::UninstallAllFonts{true}})},
      {{"doctor", "--repair", "--json"}, doctor_both},
      {{"doctor", "--json", "--repair"}, doctor_both},
      {{"doctor"}, with(CliCommand{CliCommand::Doctor{false, false, std::nullopt}})},
      {{"doctor", "--repair", "--manifest", "a b/tallowick.toml"},
       with(CliCommand{CliCommand::Doctor{true, false, "a b/tallowick.toml"}})},
      {{"doctor", "--manifest=x.toml", "--json"},
       with(CliCommand{CliCommand::Doctor{false, true, "x.toml"}})},
      {{"tui"}, with(CliCommand{CliCommand::Tui{}})},
      {{"tui", "--debug"}, with(CliCommand{CliCommand::Tui{}}, true)},
      {{"use-project", "demo", "build", "--debug"},
       with(CliCommand{CliCommand::UseProject{"demo", ProjectAction{ProjectAction::Build{}}}},
            true)},
      {{"--debug", "use-project", "demo", "build"},
       with(CliCommand{CliCommand::UseProject{"demo", ProjectAction{ProjectAction::Build{}}}},
            true)},
      {{"use-project", "--ffmpeg-auto-install", "demo", "build", "--force-remap", "--json"},
       with(CliCommand{CliCommand::UseProject{"demo",
                                              ProjectAction{ProjectAction::Build{true, true}}}},
            false, true)},
      {{"use-project", "demo", "install-font"}, use("demo", {ProjectAction::InstallFont{false}})},
      {{"use-project", "demo", "show-sample", "--json"},
       use("demo", {ProjectAction::ShowSample{true}})},
      {{"use-project", "demo", "doctor", "--json", "--repair"},
       use("demo", {ProjectAction::Doctor{true, true}})},
      {{"use-project", "demo", "tui"}, use("demo", {ProjectAction::Tui{}})},
      {{"use-project", "demo", "delete", "animation", "wave", "--json"},
       use("demo", {ProjectAction::Delete{DeleteTarget{DeleteTarget::Animation{"wave", true}}}})},
      {{"delete-project", "a", "--", "-b", "--json"},
       with(CliCommand{CliCommand::DeleteProject{{"a", "-b", "--json"}, false}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    EXPECT_EQ(parsed(c.args), c.expected);
  }
}

TEST(ParseArguments, StaticCreateOptions) {
  // A plain create glyph differs from the default options in its input alone, so the defaults of
  // the struct and those of the parser are held together by the first row.
  StaticCreateOptions defaults;
  defaults.input = paths({"a.png"});

  StaticCreateOptions full;
  // Gathered from two --input options, which add to one list: the first gives two files, the
  // second gives c.png and "-". Each option takes words until the next one that starts an option.
  full.input = paths({"a.png", "b c.png", "c.png", "-"});
  // Zero is a real threshold and must not be taken for a missing one; the default in the help is
  // 64.
  full.threshold = 0;
  full.invert = OnOff::On;
  full.grayscale_enabled = true;
  full.grayscale_brightness = 500;
  // The matching words use --grayscale-contrast=-80. Without the equals sign a word starting with
  // a dash is not accepted as a value.
  full.grayscale_contrast = -80;
  full.grayscale_gamma_percent = 65535;
  full.build = true;
  full.install = true;
  full.json = true;

  // Two spellings lead to this value: "+255" and "00255". A plus sign and leading zeros are
  // allowed and do not change the number.
  StaticCreateOptions max_threshold = defaults;
  max_threshold.threshold = 255;

  CreateKind::GridGlyph grid;
  grid.options = defaults;
  grid.rows = 2;
  // The parser accepts zero columns; its range check for rows and cols starts at 0. The bleed
  // levels stay at their defaults, as the row gives none.
  grid.cols = 0;

  // Copied after rows and cols are set, so cols stays 0 and the lines below change the rest.
  CreateKind::GridGlyph strong_grid = grid;
  // The largest unsigned 64-bit number, 2^64 - 1. One more is refused, which the usage errors
  // further down check for --cols.
  strong_grid.rows = 18446744073709551615u;
  strong_grid.horizontal_bleed = BleedLevel::Strong;
  strong_grid.vertical_bleed = BleedLevel::Weak;

  struct Case {
    Args words;
    Cli expected;
  };
  std::vector<Case> cases = {
      {{"glyph", "--input", "a.png"}, create({CreateKind::Glyph{defaults}})},
      {{"glyph",
        "--input",
        "a.png",
        "b c.png",
        "--threshold",
        "0",
        "--invert",
        "on",
        "--grayscale-enabled",
        "--grayscale-brightness",
        "500",
        "--grayscale-contrast=-80",
        "--grayscale-gamma-percent",
        "65535",
        "--input",
        "c.png",
        "-",
        "--build",
        "--install",
        "--json"},
       create({CreateKind::Glyph{full}})},
      {{"glyph", "--threshold", "+255", "--input=a.png"},
       create({CreateKind::Glyph{max_threshold}})},
      {{"glyph", "--threshold", "00255", "--input", "a.png"},
       create({CreateKind::Glyph{max_threshold}})},
      {{"grid-glyph", "--input", "a.png", "--rows", "+2", "--cols", "0"}, create({grid})},
      {{"grid-glyph", "--cols", "0", "--vertical-bleed", "weak", "--input", "a.png",
        "--horizontal-bleed", "strong", "--rows", "18446744073709551615"},
       create({strong_grid})},
  };
  for (const Case& c : cases) {
    // The rows hold just the words after create, so the common start is put in front before
    // parsing.
    Args args = {"use-project", "demo", "create"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(parsed(args), c.expected);
  }
}

TEST(ParseArguments, AnimatedCreateOptions) {
  AnimatedCreateOptions defaults;
  // One --input with three files and another with one make this list, in the order given. In the
  // second row of the table the options come in a different order, with the same result.
  defaults.input = paths({"a.mp4", "b.gif", "c.png", "d.png"});
  defaults.fps = 0;
  // Animated glyphs start with grayscale on, while for static ones the flag has to be given. The
  // second row passes --grayscale-enabled and expects the same options as the first, which holds
  // only as long as this default is true. The check is fatal so that a changed default is reported
  // here, not as a puzzling mismatch below.
  ASSERT_TRUE(defaults.grayscale_enabled);

  AnimatedCreateOptions named = defaults;
  named.input = paths({"clip.mp4"});
  named.fps = 255;
  named.name = "wave";
  named.threshold = 10;
  // This and the contrast below are the two ends of a signed 16-bit number, -32768 and 32767. A
  // value of 40000 is refused in the usage errors.
  named.grayscale_brightness = -32768;
  named.grayscale_contrast = 32767;
  named.grayscale_gamma_percent = 49;
  named.install = true;

  CreateKind::AnimatedGridGlyph grid;
  grid.options = named;
  // The words contain --name= with nothing after the sign. That is an empty value, not a missing
  // one, so it parses and replaces "wave".
  grid.options.name = "";
  grid.rows = 3;
  grid.cols = 4;
  grid.vertical_bleed = BleedLevel::Strong;

  struct Case {
    Args words;
    Cli expected;
  };
  std::vector<Case> cases = {
      {{"animated-glyph", "--input", "a.mp4", "b.gif", "c.png", "--input", "d.png", "--fps", "0"},
       create({CreateKind::AnimatedGlyph{defaults}})},
      {{"animated-glyph", "--fps", "0", "--grayscale-enabled", "--input", "a.mp4", "b.gif", "c.png",
        "--input", "d.png"},
       create({CreateKind::AnimatedGlyph{defaults}})},
      {{"animated-glyph", "--input", "clip.mp4", "--fps", "255", "--name", "wave", "--threshold",
        "10", "--grayscale-brightness=-32768", "--grayscale-contrast", "32767",
        "--grayscale-gamma-percent", "49", "--install"},
       create({CreateKind::AnimatedGlyph{named}})},
      {{"animated-grid-glyph",
        "--input",
        "clip.mp4",
        "--fps",
        "255",
        "--name=",
        "--threshold",
        "10",
        "--grayscale-brightness=-32768",
        "--grayscale-contrast",
        "32767",
        "--grayscale-gamma-percent",
        "49",
        "--install",
        "--rows",
        "3",
        "--cols",
        "4",
        "--vertical-bleed",
        "strong"},
       create({grid})},
  };
  for (const Case& c : cases) {
    Args args = {"use-project", "demo", "create"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(parsed(args), c.expected);
  }
}

TEST(ParseArguments, ConfigureTargets) {
  ConfigureTarget::Glyph glyph;
  glyph.source = "dir/a b.png";
  glyph.threshold = 255;
  glyph.invert = OnOff::On;
  glyph.json = true;

  ConfigureTarget::Glyph cleared;
  // In the words, --clear-threshold comes directly before a.png. The flag takes no value, so a.png
  // is still read as the source. The threshold itself stays untouched, as the two options exclude
  // each other.
  cleared.source = "a.png";
  cleared.clear_threshold = true;
  cleared.invert = OnOff::Off;

  ConfigureTarget::GridGlyph grid;
  grid.source = "tiles.png";
  grid.rows = 3;
  // Zero passes here just as it does for create, and "+3" in the words is read as 3.
  grid.cols = 0;

  ConfigureTarget::Animation bare;
  // Naming the animation is enough; every other option may be left out and keeps its default.
  bare.name = "wave";

  ConfigureTarget::Animation fps_zero = bare;
  fps_zero.fps = 0;

  ConfigureTarget::Animation full;
  full.name = "wave";
  full.fps = 31;
  full.threshold = 0;
  full.rows = 3;
  full.cols = 4;
  // Off is given by name in the words, like the other levels. The numbers around it include a
  // threshold of 0, which has to arrive as a given value.
  full.horizontal_bleed = BleedLevel::Off;
  full.vertical_bleed = BleedLevel::Strong;
  full.json = true;

  struct Case {
    Args words;
    Cli expected;
  };
  std::vector<Case> cases = {
      {{"glyph", "dir/a b.png", "--threshold", "255", "--invert", "on", "--json"},
       configure({glyph})},
      {{"glyph", "--clear-threshold", "a.png", "--invert", "off"}, configure({cleared})},
      {{"grid-glyph", "tiles.png", "--rows", "+3", "--cols", "0"}, configure({grid})},
      {{"animation", "wave"}, configure({bare})},
      {{"animation", "wave", "--fps", "0"}, configure({fps_zero})},
      {{"animation", "wave", "--fps", "31", "--threshold", "0", "--rows", "3", "--cols", "4",
        "--horizontal-bleed", "off", "--vertical-bleed", "strong", "--json"},
       configure({full})},
  };
  for (const Case& c : cases) {
    // As in the create tests, the project and the verb are added here, and the trace then shows
    // the whole command line.
    Args args = {"use-project", "demo", "configure"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(parsed(args), c.expected);
  }
}

// The first line of a usage error (after "error: "), for the cases that only
// need to say which rule fired.
TEST(ParseArguments, UsageErrors) {
  struct Case {
    Args args;
    std::string first_line;
  };
  // The rows show which rule wins. In use-project build, the word build is taken as the
  // subcommand, so the project is missing. A word starting with a dash is no value: --threshold -1
  // lacks a value, while --threshold=-1 gets as far as the number check. Text that is no decimal
  // integer and a number out of range have separate messages, so 0x10 and 256 fail differently.
  // Choices are matched by exact case. Giving --threshold and --clear-threshold in either order
  // yields the same message. An option of a leaf command is unknown above it, as with list --json
  // projects.
  std::vector<Case> cases = {
      {{"new-project", "a", "b"}, "error: unexpected argument 'b' found"},
      {{"new-project"}, "error: the following required arguments were not provided:"},
      {{"new-project", "x", "--json"}, "error: unexpected argument '--json' found"},
      {{"bogus"}, "error: unrecognized subcommand 'bogus'"},
      {{"--json"}, "error: unexpected argument '--json' found"},
      {{"-x"}, "error: unexpected argument '-x' found"},
      {{"list", "--json", "projects"}, "error: unexpected argument '--json' found"},
      {{"list", "everything"}, "error: unrecognized subcommand 'everything'"},
      {{"list", "--version"}, "error: unexpected argument '--version' found"},
      {{"list", "projects", "-V"}, "error: unexpected argument '-V' found"},
      {{"use-project", "demo"}, "error: a subcommand is required but one was not provided"},
      {{"use-project", "build"}, "error: the following required arguments were not provided:"},
      {{"use-project", "demo", "--json", "build"}, "error: unexpected argument '--json' found"},
      {{"use-project", "demo", "nothing"}, "error: unrecognized subcommand 'nothing'"},
      {{"use-project", "demo", "create", "--json"}, "error: unexpected argument '--json' found"},
      {{"use-project", "demo", "create", "bogus"}, "error: unrecognized subcommand 'bogus'"},
      {{"delete-project", "--json"}, "error: the following required arguments were not provided:"},
      {{"uninstall-font"}, "error: the following required arguments were not provided:"},
      {{"doctor", "--repair", "--repair"},
       "error: the argument '--repair' cannot be used multiple times"},
      {{"--debug", "tui", "--debug"},
       "error: the argument '--debug' cannot be used multiple times"},
      {{"tui", "--json"}, "error: unexpected argument '--json' found"},
      {{"doctor", "--json=yes"},
       "error: unexpected value 'yes' for '--json' found; no more were expected"},
      {{"use-project", "demo", "build", "extra"}, "error: unexpected argument 'extra' found"},
      {{"use-project", "demo", "delete", "animation"},
       "error: the following required arguments were not provided:"},
      {{"use-project", "demo", "create", "glyph"},
       "error: the following required arguments were not provided:"},
      {{"use-project", "demo", "create", "glyph", "--input", "--json"},
       "error: a value is required for '--input <INPUT>...' but none was supplied"},
      {{"use-project", "demo", "create", "glyph", "--input"},
       "error: a value is required for '--input <INPUT>...' but none was supplied"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--threshold", "1", "--threshold",
        "2"},
       "error: the argument '--threshold <THRESHOLD>' cannot be used multiple times"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--json", "--json"},
       "error: the argument '--json' cannot be used multiple times"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--threshold", "256"},
       "error: invalid value '256' for '--threshold <THRESHOLD>': 256 is not in 0..=255"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--threshold", "-1"},
       "error: a value is required for '--threshold <THRESHOLD>' but none was supplied"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--threshold=-1"},
       "error: invalid value '-1' for '--threshold <THRESHOLD>': not a decimal integer"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--threshold", "0x10"},
       "error: invalid value '0x10' for '--threshold <THRESHOLD>': not a decimal integer"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--threshold", "1.5"},
       "error: invalid value '1.5' for '--threshold <THRESHOLD>': not a decimal integer"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--threshold", " 5"},
       "error: invalid value ' 5' for '--threshold <THRESHOLD>': not a decimal integer"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--threshold", ""},
       "error: invalid value '' for '--threshold <THRESHOLD>': not a decimal integer"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--threshold", "+"},
       "error: invalid value '+' for '--threshold <THRESHOLD>': not a decimal integer"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--invert", "ON"},
       "error: invalid value 'ON' for '--invert <INVERT>'"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--grayscale-enabled=true"},
       "error: unexpected value 'true' for '--grayscale-enabled' found; no more were expected"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--rows", "2"},
       "error: unexpected argument '--rows' found"},
      {{"use-project", "demo", "create", "grid-glyph", "--input", "a", "--rows", "2"},
       "error: the following required arguments were not provided:"},
      {{"use-project", "demo", "create", "grid-glyph", "--input", "a", "--rows", "2", "--cols",
        "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--cols <COLS>': 18446744073709551616 is "
       "not in 0..=18446744073709551615"},
      {{"use-project", "demo", "create", "grid-glyph", "--input", "a", "--rows", "-2", "--cols",
        "1"},
       "error: a value is required for '--rows <ROWS>' but none was supplied"},
      {{"use-project", "demo", "create", "grid-glyph", "--input", "a", "--rows", "2", "--cols", "1",
        "--horizontal-bleed", "Weak"},
       "error: invalid value 'Weak' for '--horizontal-bleed <HORIZONTAL_BLEED>'"},
      {{"use-project", "demo", "create", "animated-glyph", "--input", "a"},
       "error: the following required arguments were not provided:"},
      {{"use-project", "demo", "create", "animated-glyph", "--input", "a", "--fps", "256"},
       "error: invalid value '256' for '--fps <FPS>': 256 is not in 0..=255"},
      {{"use-project", "demo", "create", "animated-glyph", "--input", "a", "--fps", "1",
        "--grayscale-brightness", "40000"},
       "error: invalid value '40000' for '--grayscale-brightness <GRAYSCALE_BRIGHTNESS>': 40000 "
       "is not in -32768..=32767"},
      {{"use-project", "demo", "create", "animated-glyph", "--input", "a", "--fps", "1",
        "--grayscale-gamma-percent", "65536"},
       "error: invalid value '65536' for '--grayscale-gamma-percent <GRAYSCALE_GAMMA_PERCENT>': "
       "65536 is not in 0..=65535"},
      {{"use-project", "demo", "create", "animated-glyph", "--input", "a", "--fps", "1", "--rows",
        "2"},
       "error: unexpected argument '--rows' found"},
      {{"use-project", "demo", "create", "animated-grid-glyph", "--input", "a", "--fps", "1",
        "--rows", "2"},
       "error: the following required arguments were not provided:"},
      {{"use-project", "demo", "configure", "glyph"},
       "error: the following required arguments were not provided:"},
      {{"use-project", "demo", "configure", "glyph", "a", "b"},
       "error: unexpected argument 'b' found"},
      {{"use-project", "demo", "configure", "glyph", "a", "--threshold", "3", "--clear-threshold"},
       "error: the argument '--threshold <THRESHOLD>' cannot be used with '--clear-threshold'"},
      {{"use-project", "demo", "configure", "glyph", "a", "--clear-threshold", "--threshold", "3"},
       "error: the argument '--threshold <THRESHOLD>' cannot be used with '--clear-threshold'"},
      {{"use-project", "demo", "configure", "animation", "w", "--fps", "256"},
       "error: invalid value '256' for '--fps <FPS>': 256 is not in 0..=255"},
      {{"use-project", "demo", "configure", "animation", "w", "--cols", "2"},
       "error: the following required arguments were not provided:"},
      {{"use-project", "demo", "configure", "grid-glyph", "a", "--rows", "1"},
       "error: the following required arguments were not provided:"},
      {{"use-project", "demo", "configure", "other"}, "error: unrecognized subcommand 'other'"},
      {{"use-project", "demo", "delete", "glyph"}, "error: unrecognized subcommand 'glyph'"},
      {{"help", "nothing"}, "error: unrecognized subcommand 'nothing'"},
      {{"help", "list", "projects", "help"}, "error: unrecognized subcommand 'help'"},
      {{"use-project", "demo", "doctor", "--manifest", "x"},
       "error: unexpected argument '--manifest' found"},
      {{"doctor", "--manifest"},
       "error: a value is required for '--manifest <MANIFEST>' but none was supplied"},
      {{"doctor", "--manifest", "a", "--manifest", "b"},
       "error: the argument '--manifest <MANIFEST>' cannot be used multiple times"},
      {{"use-project", "demo", "configure", "glyph", "a", "--invert", "ON"},
       "error: invalid value 'ON' for '--invert <INVERT>'"},
      {{"use-project", "demo", "create", "glyph", "--input", "a", "--grayscale-enabled", "b.png"},
       "error: unexpected argument 'b.png' found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Runs the parser once per row; the three checks below look at this one result.
    ParserExit exit = exited(c.args);
    // Usage errors end with status 2 on the error stream, unlike requested help, which ends with 0
    // on standard output.
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.to_stderr);
    // Takes the text up to the first newline. Without a newline find gives npos and the whole text
    // is compared, so the row still works as a check.
    EXPECT_EQ(exit.text.substr(0, exit.text.find('\n')), c.first_line);
  }
}

TEST(ParseArguments, UsageErrorTextsWhole) {
  // The members of ParserExit are the status, the text and to_stderr. Giving --rows makes --cols
  // required, although the usage line shows neither of them: they are optional until one is used.
  // The missing options follow the first line, one per line and indented by two blanks.
  EXPECT_EQ(exited({"use-project", "demo", "configure", "animation", "w", "--rows", "2"}),
            (ParserExit{2,
                        "error: the following required arguments were not provided:\n"
                        "  --cols <COLS>\n"
                        "\n"
                        "Usage: tallowick use-project <PROJECT> configure animation [OPTIONS] "
                        "<NAME>\n"
                        "\n"
                        "For more information, try '--help'.\n",
                        true}));
  // After an unknown choice the allowed values are listed in a line of their own. The usage line
  // shows --input outside [OPTIONS], since it is required, even though this call did supply it.
  EXPECT_EQ(exited({"use-project", "demo", "create", "glyph", "--input", "a", "--invert", "ON"}),
            (ParserExit{2,
                        "error: invalid value 'ON' for '--invert <INVERT>'\n"
                        "  [possible values: on, off]\n"
                        "\n"
                        "Usage: tallowick use-project <PROJECT> create glyph [OPTIONS] --input "
                        "<INPUT>...\n"
                        "\n"
                        "For more information, try '--help'.\n",
                        true}));
  // Shows which argument is missing: the parser took build as a subcommand, so <PROJECT> is the
  // one left open. The usage line has the placeholder once and puts the global flags under
  // [OPTIONS].
  EXPECT_EQ(exited({"use-project", "build"}),
            (ParserExit{2,
                        "error: the following required arguments were not provided:\n"
                        "  <PROJECT>\n"
                        "\n"
                        "Usage: tallowick use-project [OPTIONS] <PROJECT> <COMMAND>\n"
                        "\n"
                        "For more information, try '--help'.\n",
                        true}));
  // With at least one flag after it, an unfinished command gets this short error with the list of
  // subcommands. A bare list prints its whole help instead, which a later test checks.
  EXPECT_EQ(exited({"list", "--debug"}),
            (ParserExit{2,
                        "error: a subcommand is required but one was not provided\n"
                        "  [subcommands: projects, installed-fonts, help]\n"
                        "\n"
                        "Usage: tallowick list [OPTIONS] <COMMAND>\n"
                        "\n"
                        "For more information, try '--help'.\n",
                        true}));
  // -5 is not taken as the value because it looks like an option. The tip repeats the word as
  // typed and shows the spelling that works, with an equals sign.
  EXPECT_EQ(
      exited({"use-project", "demo", "create", "glyph", "--input", "a", "--grayscale-brightness",
              "-5"}),
      (ParserExit{2,
                  "error: a value is required for '--grayscale-brightness <GRAYSCALE_BRIGHTNESS>' "
                  "but none was supplied\n"
                  "\n"
                  "  tip: to pass '-5' as a value, use '--grayscale-brightness=-5'\n"
                  "\n"
                  "Usage: tallowick use-project <PROJECT> create glyph [OPTIONS] --input "
                  "<INPUT>...\n"
                  "\n"
                  "For more information, try '--help'.\n",
                  true}));
}

// For a command with one positional argument, the missing one is shown by its placeholder. The
// usage line puts it after [OPTIONS].
TEST(ParseArguments, MissingNameIsNamed) {
  EXPECT_EQ(exited({"new-project"}),
            (ParserExit{2,
                        "error: the following required arguments were not provided:\n"
                        "  <NAME>\n"
                        "\n"
                        "Usage: tallowick new-project [OPTIONS] <NAME>\n"
                        "\n"
                        "For more information, try '--help'.\n",
                        true}));
}

TEST(ParseArguments, ArgumentErrorsAfterParsingReadLikeUsageErrors) {
  // cli_command wraps a message found after parsing into the same form: the error prefix, a usage
  // line and the hint to try --help. The usage line is that of the root command, not of the
  // subcommand the message concerns.
  EXPECT_EQ(cli_command("the following required argument was not provided: fps"),
            (ParserExit{2,
                        "error: the following required argument was not provided: fps\n"
                        "\n"
                        "Usage: tallowick [OPTIONS] [COMMAND]\n"
                        "\n"
                        "For more information, try '--help'.\n",
                        true}));
}

TEST(ParseArguments, Version) {
  // The long and the short spelling must agree, and a global flag ahead of them does not get in
  // the way.
  for (Args args : {Args{"--version"}, Args{"-V"}, Args{"--debug", "-V"}}) {
    SCOPED_TRACE(joined(args));
    // The version number is part of the expected text, so it has to change together with the
    // program's. It goes to standard output with status 0.
    EXPECT_EQ(exited(args), (ParserExit{0, "tallowick 0.1.5\n", false}));
  }
  // Joins both names so that one comparison covers them: a swapped pair would give "offon".
  EXPECT_EQ(std::string(on_off_text(OnOff::On)) + std::string(on_off_text(OnOff::Off)), "onoff");
}

// The root help in full, blanks included. The second column starts two blanks after the longest
// entry of its section, uninstall-all-fonts for the commands and --ffmpeg-auto-install for the
// options. A longer new name would therefore move the text on every line of that section.
const char* const kRootHelp =
    "TUI-first CLI for building self-contained monochrome glyph font projects.\n"
    "\n"
    "Usage: tallowick [OPTIONS] [COMMAND]\n"
    "\n"
    "Commands:\n"
    "  new-project          Create a self-contained project in the current directory\n"
    "  use-project          Run an operation against a project selected by directory basename\n"
    "  list                 List projects or managed installed fonts\n"
    "  delete-project       Delete one or more projects after validating the whole batch\n"
    "  uninstall-font       Uninstall one or more exact managed installed family names\n"
    "  uninstall-all-fonts  Remove all managed installed tallowick fonts and metadata\n"
    "  doctor               Inspect and repair global managed-install and Unicode registry "
    "health\n"
    "  tui                  Launch the workspace TUI\n"
    "  help                 Print this message or the help of the given subcommand(s)\n"
    "\n"
    "Options:\n"
    "      --debug                Enable verbose image-to-glyph debug artifacts and logs (writes "
    "to project `debug/`)\n"
    "      --ffmpeg-auto-install  Allow tallowick to execute an OS package-manager FFmpeg install "
    "command when FFmpeg is missing\n"
    "  -h, --help                 Print help\n"
    "  -V, --version              Print version\n";

TEST(ParseArguments, RootHelp) {
  // Help asked for by flag or by subcommand gives the same text. In the last list --help comes
  // ahead of the unknown word bogus and ends the parse, so no usage error results.
  for (Args args : {Args{"--help"}, Args{"-h"}, Args{"help"}, Args{"--debug", "--help", "bogus"}}) {
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(exited(args), (ParserExit{0, kRootHelp, false}));
  }
}

TEST(ParseArguments, CreateGlyphHelpShowsDefaultsAndPossibleValues) {
  // This command has no description, so its help begins with the usage line. Defaults come before
  // the possible values where an option has both. The padding follows the longest option,
  // --grayscale-gamma-percent with its placeholder, and even the global flags at the end line up
  // with it.
  const std::string help =
      "Usage: tallowick use-project <PROJECT> create glyph [OPTIONS] --input <INPUT>...\n"
      "\n"
      "Options:\n"
      "      --input <INPUT>...\n"
      "      --threshold <THRESHOLD>                              [default: 64]\n"
      "      --invert <INVERT>                                    [default: off] [possible "
      "values: on, off]\n"
      "      --grayscale-enabled\n"
      "      --grayscale-brightness <GRAYSCALE_BRIGHTNESS>        [default: 0]\n"
      "      --grayscale-contrast <GRAYSCALE_CONTRAST>            [default: 0]\n"
      "      --grayscale-gamma-percent <GRAYSCALE_GAMMA_PERCENT>  [default: 100]\n"
      "      --build\n"
      "      --install\n"
      "      --json\n"
      "      --debug                                              Enable verbose image-to-glyph "
      "debug artifacts and logs (writes to project `debug/`)\n"
      "      --ffmpeg-auto-install                                Allow tallowick to execute an "
      "OS package-manager FFmpeg install command when FFmpeg is missing\n"
      "  -h, --help                                               Print help\n";
  // Four ways to one text. The flag works whether or not the required --input is given, so help
  // comes before the check for missing arguments. In the last form, which starts at the root help
  // command, the project name is left out: only subcommand names are listed there.
  for (Args args : {Args{"use-project", "demo", "create", "glyph", "--help"},
                    Args{"use-project", "demo", "create", "glyph", "--input", "a", "-h"},
                    Args{"use-project", "demo", "create", "help", "glyph"},
                    Args{"help", "use-project", "create", "glyph"}}) {
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(exited(args), (ParserExit{0, help, false}));
  }
}

TEST(ParseArguments, CommandsThatNeedMoreShowTheirHelpAsUsageError) {
  // Used for both outcomes below, so the text for a bare list and the text for a requested help
  // can't drift apart.
  const std::string list_help =
      "List projects or managed installed fonts\n"
      "\n"
      "Usage: tallowick list [OPTIONS] <COMMAND>\n"
      "\n"
      "Commands:\n"
      "  projects\n"
      "  installed-fonts\n"
      "  help             Print this message or the help of the given subcommand(s)\n"
      "\n"
      "Options:\n"
      "      --debug                Enable verbose image-to-glyph debug artifacts and logs "
      "(writes to project `debug/`)\n"
      "      --ffmpeg-auto-install  Allow tallowick to execute an OS package-manager FFmpeg "
      "install command when FFmpeg is missing\n"
      "  -h, --help                 Print help\n";
  // An unfinished command shows its help as an error: status 2 on the error stream. The next two
  // calls ask for the same text and get status 0 on standard output.
  EXPECT_EQ(exited({"list"}), (ParserExit{2, list_help, true}));
  EXPECT_EQ(exited({"list", "--help"}), (ParserExit{0, list_help, false}));
  EXPECT_EQ(exited({"help", "list"}), (ParserExit{0, list_help, false}));
  // Global flags between the words of the help command are accepted and leave the text as it is.
  EXPECT_EQ(exited({"help", "--debug", "list", "--ffmpeg-auto-install"}),
            (ParserExit{0, list_help, false}));

  struct Case {
    Args args;
    Args help_args;
  };
  // Each row pairs an unfinished command with a request for its help. The project may be demo, x
  // or left out, because the usage line shows the placeholder <PROJECT> and not the name given.
  std::vector<Case> cases = {
      {{"use-project"}, {"use-project", "--help"}},
      {{"use-project", "demo", "create"}, {"use-project", "demo", "create", "--help"}},
      {{"use-project", "demo", "configure"}, {"use-project", "x", "configure", "-h"}},
      {{"use-project", "demo", "delete"}, {"help", "use-project", "delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ParserExit exit = exited(c.args);
    ParserExit help = exited(c.help_args);
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(help.status, 0);
    EXPECT_FALSE(help.to_stderr);
    // Comparing the two outputs avoids repeating each help text here; the status and the stream
    // are what sets them apart.
    EXPECT_EQ(exit.text, help.text);
  }
  // The help of use-project itself, also reached through its help sub-action.
  ParserExit use_help = exited({"use-project", "help"});
  // In the project's place, help is taken as the subcommand, just as build is, and not as the name
  // of a project. As it was asked for, the status is 0.
  EXPECT_EQ(use_help.status, 0);
  // Unlike the root help, this one has an Arguments section, between the commands and the options.
  // Commands without a description are listed by name alone.
  EXPECT_EQ(use_help.text,
            "Run an operation against a project selected by directory basename\n"
            "\n"
            "Usage: tallowick use-project [OPTIONS] <PROJECT> <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  create\n"
            "  configure\n"
            "  delete\n"
            "  build\n"
            "  install-font\n"
            "  show-sample\n"
            "  doctor\n"
            "  tui\n"
            "  help          Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Arguments:\n"
            "  <PROJECT>\n"
            "\n"
            "Options:\n"
            "      --debug                Enable verbose image-to-glyph debug artifacts and logs "
            "(writes to project `debug/`)\n"
            "      --ffmpeg-auto-install  Allow tallowick to execute an OS package-manager FFmpeg "
            "install command when FFmpeg is missing\n"
            "  -h, --help                 Print help\n");
}

TEST(ParseArguments, HelpOfTheHelpSubcommand) {
  struct Case {
    Args args;
    std::string usage;
  };
  // Each command that has subcommands has its own help command, and the usage line shows the path
  // that leads to it. For help use-project create help the path includes <PROJECT>, although no
  // project was named. A leaf has none, so help list projects help is a usage error, as tested
  // above.
  std::vector<Case> cases = {
      {{"help", "help"}, "tallowick help [COMMAND]..."},
      {{"list", "help", "help"}, "tallowick list help [COMMAND]..."},
      {{"help", "use-project", "create", "help"},
       "tallowick use-project <PROJECT> create help [COMMAND]..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // The text stops after the argument: this help has no Options section and does not list the
    // global flags.
    EXPECT_EQ(exited(c.args),
              (ParserExit{0,
                          "Print this message or the help of the given subcommand(s)\n"
                          "\n"
                          "Usage: " +
                              c.usage +
                              "\n"
                              "\n"
                              "Arguments:\n"
                              "  [COMMAND]...  Print help for the subcommand(s)\n",
                          false}));
  }
}

TEST(ParseArguments, HelpListsArgumentsInDefinitionOrder) {
  struct Case {
    Args args;
    std::string usage_and_options;
  };
  // The expected text runs from the usage line up to, but not including, the global flags.
  // Required options appear by name in the usage line, while optional ones hide behind [OPTIONS].
  // For the animated grid the list starts with the animated options and ends with rows, cols and
  // the bleeds, so --rows comes after --json. The grid-glyph row for configure shows no default
  // for threshold and invert, but does show one for each bleed.
  std::vector<Case> cases = {
      {{"tui", "-h"}, "Usage: tallowick tui [OPTIONS]\n\nOptions:\n"},
      {{"doctor", "-h"},
       "Usage: tallowick doctor [OPTIONS]\n\nOptions:\n"
       "      --repair\n      --json\n      --manifest <MANIFEST>\n"},
      {{"use-project", "d", "build", "-h"},
       "Usage: tallowick use-project <PROJECT> build [OPTIONS]\n\nOptions:\n"
       "      --json\n      --force-remap\n"},
      {{"use-project", "d", "doctor", "-h"},
       "Usage: tallowick use-project <PROJECT> doctor [OPTIONS]\n\nOptions:\n"
       "      --repair\n      --json\n"},
      {{"delete-project", "-h"},
       "Usage: tallowick delete-project [OPTIONS] <PROJECTS>...\n\nArguments:\n"
       "  <PROJECTS>...\n\nOptions:\n      --json\n"},
      {{"use-project", "d", "configure", "grid-glyph", "-h"},
       "Usage: tallowick use-project <PROJECT> configure grid-glyph [OPTIONS] --rows <ROWS> --cols "
       "<COLS> <SOURCE>\n\nArguments:\n  <SOURCE>\n\nOptions:\n"
       "      --rows <ROWS>\n      --cols <COLS>\n"
       "      --horizontal-bleed <HORIZONTAL_BLEED>  [default: weak] [possible values: off, weak, "
       "strong]\n"
       "      --vertical-bleed <VERTICAL_BLEED>      [default: off] [possible values: off, weak, "
       "strong]\n"
       "      --threshold <THRESHOLD>\n      --clear-threshold\n"
       "      --invert <INVERT>                      [possible values: on, off]\n"
       "      --json\n"},
      {{"use-project", "d", "create", "animated-grid-glyph", "-h"},
       "Usage: tallowick use-project <PROJECT> create animated-grid-glyph [OPTIONS] --input "
       "<INPUT>... --fps <FPS> --rows <ROWS> --cols <COLS>\n\nOptions:\n"
       "      --input <INPUT>...\n      --fps <FPS>\n      --name <NAME>\n"
       "      --threshold <THRESHOLD>                              [default: 64]\n"
       "      --invert <INVERT>                                    [default: off] [possible "
       "values: on, off]\n"
       "      --grayscale-enabled\n"
       "      --grayscale-brightness <GRAYSCALE_BRIGHTNESS>        [default: 0]\n"
       "      --grayscale-contrast <GRAYSCALE_CONTRAST>            [default: 0]\n"
       "      --grayscale-gamma-percent <GRAYSCALE_GAMMA_PERCENT>  [default: 100]\n"
       "      --build\n      --install\n      --json\n      --rows <ROWS>\n      --cols <COLS>\n"
       "      --horizontal-bleed <HORIZONTAL_BLEED>                [default: weak] [possible "
       "values: off, weak, strong]\n"
       "      --vertical-bleed <VERTICAL_BLEED>                    [default: off] [possible "
       "values: off, weak, strong]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(joined(c.args));
    ParserExit exit = exited(c.args);
    EXPECT_EQ(exit.status, 0);
    // From the usage line to the global flags, which follow in every help; the
    // padding between the columns (set by the global flags' width) squeezed to two blanks.
    size_t from = exit.text.find("Usage:");
    // The second argument of substr is a length, hence the subtraction. Starting at "Usage:" drops
    // the description that commands such as tui print first, and the six blanks belong to the
    // indent of the --debug line.
    std::string text = exit.text.substr(from, exit.text.find("      --debug") - from);
    // Matches a character that is neither a blank nor a newline, followed by two or more blanks.
    // The indent at the start of a line follows a newline and so stays as it is, and single blanks
    // inside a text are not touched either.
    std::regex padding("([^ \n])  +");
    // The captured character is put back with two blanks, so "<THRESHOLD>" followed by thirty
    // blanks and by two compare as equal. Both sides go through the same step, since the rows
    // above are padded to their own widest option.
    EXPECT_EQ(std::regex_replace(text, padding, "$1  "),
              std::regex_replace(c.usage_and_options, padding, "$1  "));
  }
}

}  // namespace
}  // namespace tallowick
