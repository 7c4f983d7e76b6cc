// The command line of tallowick: the typed command records and the parser
// that produces them.
//
// `parse_command_line` is pure: it reads the argument list and returns either
// the parsed `Cli` or a `ParserExit` (help, version or a usage error) that the
// caller prints and ends the process with. Nothing is printed and no
// environment is touched here.
//
//   auto parsed = parse_command_line(argc, argv);
//   if (auto* exit = std::get_if<ParserExit>(&parsed)) {
//     (exit->to_stderr ? std::cerr : std::cout) << exit->text;
//     return exit->status;  // 0 after help/version, 2 for usage errors
//   }
//   Cli cli = std::get<Cli>(std::move(parsed));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "project/manifest.h"  // BleedLevel

namespace tallowick {

// The switch of every `--invert`; its texts are "on" and "off", in this order.
enum class OnOff { On, Off };
std::string_view on_off_text(OnOff value);

// Options of `use-project P create glyph` and `create grid-glyph`.
struct StaticCreateOptions {
  std::vector<std::filesystem::path> input;  // every --input value, in the order given
  uint8_t threshold = 64;
  OnOff invert = OnOff::Off;
  bool grayscale_enabled = false;
  int16_t grayscale_brightness = 0;
  int16_t grayscale_contrast = 0;
  uint16_t grayscale_gamma_percent = 100;
  bool build = false;
  bool install = false;
  bool json = false;
  bool operator==(const StaticCreateOptions&) const = default;
};

// Options of `create animated-glyph` and `create animated-grid-glyph`. The
// parser accepts each type's whole range; the workflow checks the narrower ones.
// `grayscale_enabled` is always true from the command line (its default is true).
struct AnimatedCreateOptions {
  std::vector<std::filesystem::path> input;
  uint8_t fps = 0;
  std::optional<std::string> name;
  uint8_t threshold = 64;
  OnOff invert = OnOff::Off;
  bool grayscale_enabled = true;
  int16_t grayscale_brightness = 0;
  int16_t grayscale_contrast = 0;
  uint16_t grayscale_gamma_percent = 100;
  bool build = false;
  bool install = false;
  bool json = false;
  bool operator==(const AnimatedCreateOptions&) const = default;
};

// The kind of `create`. Grid dimensions are not range-checked here (0 passes).
struct CreateKind {
  struct Glyph {
    StaticCreateOptions options;
    bool operator==(const Glyph&) const = default;
  };
  struct GridGlyph {
    StaticCreateOptions options;
    uint64_t rows = 0;
    uint64_t cols = 0;
    BleedLevel horizontal_bleed = BleedLevel::Weak;
    BleedLevel vertical_bleed = BleedLevel::Off;
    bool operator==(const GridGlyph&) const = default;
  };
  struct AnimatedGlyph {
    AnimatedCreateOptions options;
    bool operator==(const AnimatedGlyph&) const = default;
  };
  struct AnimatedGridGlyph {
    AnimatedCreateOptions options;
    uint64_t rows = 0;
    uint64_t cols = 0;
    BleedLevel horizontal_bleed = BleedLevel::Weak;
    BleedLevel vertical_bleed = BleedLevel::Off;
    bool operator==(const AnimatedGridGlyph&) const = default;
  };
  std::variant<Glyph, GridGlyph, AnimatedGlyph, AnimatedGridGlyph> value;
  bool operator==(const CreateKind&) const = default;
};

// The target of `configure`. `threshold` and `clear_threshold` never both come
// set; in Animation `rows` and `cols` come both or neither.
struct ConfigureTarget {
  struct Glyph {
    std::string source;
    std::optional<uint8_t> threshold;
    bool clear_threshold = false;
    std::optional<OnOff> invert;
    bool json = false;
    bool operator==(const Glyph&) const = default;
  };
  struct GridGlyph {
    std::string source;
    uint64_t rows = 0;
    uint64_t cols = 0;
    BleedLevel horizontal_bleed = BleedLevel::Weak;
    BleedLevel vertical_bleed = BleedLevel::Off;
    std::optional<uint8_t> threshold;
    bool clear_threshold = false;
    std::optional<OnOff> invert;
    bool json = false;
    bool operator==(const GridGlyph&) const = default;
  };
  struct Animation {
    std::string name;
    std::optional<uint8_t> fps;
    std::optional<uint8_t> threshold;
    bool clear_threshold = false;
    std::optional<OnOff> invert;
    std::optional<uint64_t> rows;
    std::optional<uint64_t> cols;
    std::optional<BleedLevel> horizontal_bleed;
    std::optional<BleedLevel> vertical_bleed;
    bool json = false;
    bool operator==(const Animation&) const = default;
  };
  std::variant<Glyph, GridGlyph, Animation> value;
  bool operator==(const ConfigureTarget&) const = default;
};

// The target of `delete`.
struct DeleteTarget {
  struct Animation {
    std::string name;
    bool json = false;
    bool operator==(const Animation&) const = default;
  };
  std::variant<Animation> value;
  bool operator==(const DeleteTarget&) const = default;
};

// The action after `use-project PROJECT`.
struct ProjectAction {
  struct Create {
    CreateKind kind;
    bool operator==(const Create&) const = default;
  };
  struct Configure {
    ConfigureTarget target;
    bool operator==(const Configure&) const = default;
  };
  struct Delete {
    DeleteTarget target;
    bool operator==(const Delete&) const = default;
  };
  struct Build {
    bool json = false;
    bool force_remap = false;
    bool operator==(const Build&) const = default;
  };
  struct InstallFont {
    bool json = false;
    bool operator==(const InstallFont&) const = default;
  };
  struct ShowSample {
    bool json = false;
    bool operator==(const ShowSample&) const = default;
  };
  struct Doctor {
    bool repair = false;
    bool json = false;
    bool operator==(const Doctor&) const = default;
  };
  struct Tui {
    bool operator==(const Tui&) const = default;
  };
  std::variant<Create, Configure, Delete, Build, InstallFont, ShowSample, Doctor, Tui> value;
  bool operator==(const ProjectAction&) const = default;
};

// The target of `list`.
struct ListTarget {
  struct Projects {
    bool json = false;
    bool operator==(const Projects&) const = default;
  };
  struct InstalledFonts {
    bool json = false;
    bool operator==(const InstalledFonts&) const = default;
  };
  std::variant<Projects, InstalledFonts> value;
  bool operator==(const ListTarget&) const = default;
};

// A top-level command.
struct CliCommand {
  struct NewProject {
    std::string name;
    bool operator==(const NewProject&) const = default;
  };
  struct UseProject {
    std::string project;
    ProjectAction action;
    bool operator==(const UseProject&) const = default;
  };
  struct List {
    ListTarget target;
    bool operator==(const List&) const = default;
  };
  struct DeleteProject {
    std::vector<std::string> projects;  // in the order given, at least one
    bool json = false;
    bool operator==(const DeleteProject&) const = default;
  };
  struct UninstallFont {
    std::vector<std::string> installed_families;  // in the order given, at least one
    bool json = false;
    bool operator==(const UninstallFont&) const = default;
  };
  struct UninstallAllFonts {
    bool json = false;
    bool operator==(const UninstallAllFonts&) const = default;
  };
  struct Doctor {
    bool repair = false;
    bool json = false;
    // --manifest PATH: also check that project (the doctor advice names this form).
    std::optional<std::filesystem::path> manifest;
    bool operator==(const Doctor&) const = default;
  };
  struct Tui {
    bool operator==(const Tui&) const = default;
  };
  std::variant<NewProject, UseProject, List, DeleteProject, UninstallFont, UninstallAllFonts,
               Doctor, Tui>
      value;
  bool operator==(const CliCommand&) const = default;
};

// The whole parsed command line. No command means the terminal UI, as `tui`.
struct Cli {
  bool debug = false;
  bool ffmpeg_auto_install = false;
  std::optional<CliCommand> command;
  bool operator==(const Cli&) const = default;
};

// The parser ends the process itself: print `text` as it stands (it ends with a
// line end) on standard error when `to_stderr`, else on standard output, then
// exit with `status`: 0 after help and version (standard output), 2 for usage
// errors and for the help of a command that needs more words (standard error).
struct ParserExit {
  int status = 0;
  std::string text;
  bool to_stderr = false;
  bool operator==(const ParserExit&) const = default;
};

using ParseOutcome = std::variant<Cli, ParserExit>;

// Parses the words after the program path (argv[1] onwards).
ParseOutcome parse_arguments(const std::vector<std::string>& args);
// Parses the process's arguments as the system gives them (program path first,
// which is skipped: the program always calls itself "tallowick").
ParseOutcome parse_command_line(int argc, const char* const* argv);

// An argument error found after parsing, worded like the parser's own usage
// errors against the complete command definition (usage line included),
// standard error, status 2. `message` is the bare text, without "error: ".
ParserExit cli_command(const std::string& message);

}  // namespace tallowick
