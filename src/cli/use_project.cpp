/*
 * Runs one action on a chosen project: the alternative held in the action's variant picks a
 * handler, which calls the code doing the work and turns its result into a CommandOutcome. The
 * JSON id is worked out before the work starts, and its presence alone decides between the
 * envelope and plain text, for failures as well as successes. Configure, delete, build, install
 * and sample share one printing template, while creation and doctor branch by themselves. The
 * terminal UI has no command id and no JSON form.
 */
#include "cli/use_project.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/overloaded.h"
#include "base/path_text.h"
#include "base/text.h"
#include "cli/creation_workflow.h"
#include "cli/doctor_printer.h"
#include "cli/envelope.h"
#include "cli/project_actions.h"
#include "cli/tui_gate.h"
#include "doctor/doctor.h"
#include "project/manifest.h"
#include "project/manifest_edits.h"
#include "tui/session/session.h"

namespace tallowick {

namespace {

// Keeps three states apart: an option not given stays nullopt, On gives true, and Off gives an
// explicit false, which is not the same as saying nothing about inversion.
std::optional<bool> invert_flag(const std::optional<OnOff>& v) {
  if (!v) return std::nullopt;
  return *v == OnOff::On;
}

// The lambdas all return a string literal as const char*, since std::visit needs one common return
// type; the std::string is made on return. There is no catch-all, so a new kind of target fails to
// compile until it has an id here.
std::string configure_id(const ConfigureTarget& target) {
  return std::visit(
      Overloaded{
          [](const ConfigureTarget::Glyph&) { return "use-project.configure.glyph"; },
          [](const ConfigureTarget::GridGlyph&) { return "use-project.configure.grid-glyph"; },
          [](const ConfigureTarget::Animation&) { return "use-project.configure.animation"; },
      },
      target.value);
}

// The generic lambda works on whichever alternative is held, so each configure target type must
// have a json member.
bool configure_json(const ConfigureTarget& target) {
  return std::visit([](const auto& t) { return t.json; }, target.value);
}

// The threshold and the clear flag are passed on side by side and are not compared here, so a call
// with both set reaches the manifest edit as it stands.
SourceOverrideEdit override_edit(std::optional<uint8_t> threshold, bool clear_threshold,
                                 const std::optional<OnOff>& invert) {
  return {threshold, clear_threshold, invert_flag(invert)};
}

// The manifest edit a configure target asks for.
ManifestConfiguration manifest_configuration(const ConfigureTarget& target) {
  // The initialisers below go by position and their orders differ: a grid glyph packs rows, cols
  // and bleeds into a CompositionDef ahead of the override edit, while an animation lists them
  // loose after it. Check the target struct before moving an argument.
  return std::visit(
      Overloaded{
          [](const ConfigureTarget::Glyph& t) -> ManifestConfiguration {
            return {ManifestConfiguration::Glyph{
                t.source, override_edit(t.threshold, t.clear_threshold, t.invert)}};
          },
          [](const ConfigureTarget::GridGlyph& t) -> ManifestConfiguration {
            return {ManifestConfiguration::GridGlyph{
                t.source, CompositionDef{t.rows, t.cols, t.horizontal_bleed, t.vertical_bleed},
                override_edit(t.threshold, t.clear_threshold, t.invert)}};
          },
          [](const ConfigureTarget::Animation& t) -> ManifestConfiguration {
            return {ManifestConfiguration::Animation{
                t.name, t.fps, override_edit(t.threshold, t.clear_threshold, t.invert), t.rows,
                t.cols, t.horizontal_bleed, t.vertical_bleed}};
          },
      },
      target.value);
}

// One value of a text report: no control character of its own reaches the terminal.
std::string shown(const std::string& value) { return terminal_safe_text(value, false); }

// Arguments fill the placeholders in order, so a new line needs its argument at the same place in
// the list. The strings are made safe one by one because the finished text may hold colour codes,
// which are control sequences themselves. codepoint_start goes in as it is, being "U+" and hex
// digits, and the uint8_t threshold prints as a number.
std::string build_text(const BuildSummary& b, const TextPalette& p) {
  return fmt::format(
      "tallowick: {}build complete{}\n"
      "  font:                {}{}{}\n"
      "  glyphs:              {}{}{}\n"
      "  threshold:           {}\n"
      "  threshold-overrides: {}\n"
      "  glyph-size:          {}\n"
      "  codepoint-start:     {}\n"
      "  manifest:            {}\n"
      "  input-dir:           {}\n"
      "  out-dir:             {}\n"
      "  bdf:                 {}\n"
      "  ttf:                 {}\n"
      "  map:                 {}\n"
      "  sample:              {}\n"
      "  previews:            {}\n",
      p.green_bold, p.reset, p.bold, shown(b.font_name), p.reset, p.bold, b.glyph_count, p.reset,
      b.threshold, b.threshold_overrides, b.glyph_size, b.codepoint_start, shown(b.manifest),
      shown(b.input_dir), shown(b.out_dir), shown(b.bdf), shown(b.ttf), shown(b.map),
      shown(b.sample), shown(b.previews));
}

// The source line is the TTF of the build nested in the summary. The other build fields are not
// shown in this text, though the JSON form carries the whole build.
std::string install_text(const InstallSummary& s, const TextPalette& p) {
  return fmt::format(
      "tallowick: {}font installed{}\n"
      "  source:                 {}\n"
      "  installed:              {}\n"
      "  install-dir:            {}\n"
      "  replaced-previous-ttfs: {}\n",
      p.green_bold, p.reset, shown(s.build.ttf), shown(s.installed_ttf), shown(s.install_dir),
      s.replaced_previous_ttf_count);
}

// Prints a result as the envelope (JSON mode) or through `text` and returns
// the outcome; a failure carries the id in JSON mode. `text` makes the values it
// shows terminal-safe itself (it may add colours).
template <class T, class TextFn>
CommandOutcome report(Result<T> result, const std::optional<std::string>& json_id,
                      const std::string& id, TextFn text) {
  // The result is taken by value, so its error can be moved into the outcome. json_id goes along
  // even when empty, as it tells the outcome which form the failure takes; `id` is used only for a
  // success in JSON mode.
  if (!result) return CommandOutcome::failure(json_id, std::move(result).error());
  if (json_id) {
    print_json_success(id, *result);
  } else {
    write_stdout(text(*result));
  }
  return CommandOutcome::success();
}

}  // namespace

// Each lambda spells out its return type because std::visit needs them all alike, and a plain
// string and nullopt would otherwise differ. Only the terminal UI has no id. The id does not
// depend on the json flag, which action_json_id checks.
std::optional<std::string> action_command_id(const ProjectAction& action) {
  return std::visit(
      Overloaded{
          [](const ProjectAction::Create& a) -> std::optional<std::string> {
            return std::string("use-project.create.") + creation_kind_command_word(a.kind);
          },
          [](const ProjectAction::Configure& a) -> std::optional<std::string> {
            return configure_id(a.target);
          },
          [](const ProjectAction::Delete&) -> std::optional<std::string> {
            return "use-project.delete.animation";
          },
          [](const ProjectAction::Build&) -> std::optional<std::string> {
            return "use-project.build";
          },
          [](const ProjectAction::InstallFont&) -> std::optional<std::string> {
            return "use-project.install-font";
          },
          [](const ProjectAction::ShowSample&) -> std::optional<std::string> {
            return "use-project.show-sample";
          },
          [](const ProjectAction::Doctor&) -> std::optional<std::string> {
            return "use-project.doctor";
          },
          [](const ProjectAction::Tui&) -> std::optional<std::string> { return std::nullopt; },
      },
      action.value);
}

std::optional<std::string> action_json_id(const ProjectAction& action) {
  bool json =
      std::visit(Overloaded{
                     [](const ProjectAction::Create& a) { return creation_json(a.kind); },
                     [](const ProjectAction::Configure& a) { return configure_json(a.target); },
                     [](const ProjectAction::Delete& a) {
                       // std::get throws std::bad_variant_access when another alternative is held,
                       // so a further kind of delete target needs its own case here and in
                       // run_use_project.
                       return std::get<DeleteTarget::Animation>(a.target.value).json;
                     },
                     [](const ProjectAction::Build& a) { return a.json; },
                     [](const ProjectAction::InstallFont& a) { return a.json; },
                     [](const ProjectAction::ShowSample& a) { return a.json; },
                     [](const ProjectAction::Doctor& a) { return a.json; },
                     [](const ProjectAction::Tui&) { return false; },
                 },
                 action.value);
  if (!json) return std::nullopt;
  // With --json handling settled, this can be nullopt only for an action without a command id; the
  // terminal UI, the one such action, has already returned above.
  return action_command_id(action);
}

CommandOutcome run_use_project(const std::filesystem::path& manifest_path,
                               const ProjectAction& action) {
  const std::optional<std::string> json_id = action_json_id(action);
  // The empty fallback arises only for the terminal UI, whose handler does not use the id.
  const std::string id = action_command_id(action).value_or("");
  return std::visit(
      Overloaded{
          [&](const ProjectAction::Create& a) {
            // The creation flags travel inside a.kind, from which action_json_id has already read
            // the JSON choice.
            auto created = run_creation_workflow(manifest_path, a.kind);
            if (!created) return CommandOutcome::failure(json_id, std::move(created).error());
            if (json_id) {
              print_json_success(id, *created);
            } else {
              write_stdout_text(creation_report_text(*created));
            }
            return CommandOutcome::success();
          },
          [&](const ProjectAction::Configure& a) {
            return report(configure_project(manifest_path, manifest_configuration(a.target)),
                          json_id, id, [](const AnimationSummary& s) {
                            // This text has no colours, so it can be made safe as a whole once the
                            // manifest path is in it.
                            return terminal_safe_text(
                                "tallowick: configuration updated\n"
                                "  manifest: " +
                                s.manifest + "\n");
                          });
          },
          [&](const ProjectAction::Delete& a) {
            const auto& target = std::get<DeleteTarget::Animation>(a.target.value);
            return report(delete_animation(manifest_path, target.name), json_id, id,
                          [](const AnimationSummary& s) {
                            return terminal_safe_text(
                                "tallowick: animation updated\n  manifest: " + s.manifest +
                                "\n  name:     " + s.name + "\n");
                          });
          },
          [&](const ProjectAction::Build& a) {
            // The palette is asked for inside the lambda, so standard output is checked only in
            // text mode and only after the build has succeeded.
            return report(
                build_project_for_cli(manifest_path, a.force_remap), json_id, id,
                [](const BuildSummary& b) { return build_text(b, TextPalette::for_stdout()); });
          },
          [&](const ProjectAction::InstallFont&) {
            return report(
                install_project_font(manifest_path), json_id, id,
                [](const InstallSummary& s) { return install_text(s, TextPalette::for_stdout()); });
          },
          [&](const ProjectAction::ShowSample&) {
            // No hold is passed, so the sample is read at the project's own path. Its trailing
            // white space is already gone, so one newline is added to end the output; an empty
            // sample prints just that newline.
            return report(read_glyph_sample(manifest_path), json_id, id, [](const SampleReport& s) {
              return terminal_safe_text(s.sample + "\n");
            });
          },
          [&](const ProjectAction::Doctor& a) {
            // Success below means that a report was produced and handed to the printer, whatever
            // findings it contains; only a failed run_doctor gives a failure outcome.
            auto doctor = run_doctor(a.repair, manifest_path);
            if (!doctor) return CommandOutcome::failure(json_id, std::move(doctor).error());
            if (json_id) {
              write_stdout(json_success_line(id, serialize_doctor_report(*doctor)));
            } else {
              print_doctor_report(*doctor);
            }
            return CommandOutcome::success();
          },
          [&](const ProjectAction::Tui&) {
            // Checked before the UI starts, so with either stream redirected no session is run.
            // The failure is a text one because this action has no JSON id.
            if (!stdin_and_stdout_are_terminals()) {
              return CommandOutcome::text_failure(
                  Error("interactive tallowick TUI requires a terminal"));
            }
            return CommandOutcome::after_terminal_ui(run_tui_in_current_folder(manifest_path, {}));
          },
      },
      action.value);
}

}  // namespace tallowick
