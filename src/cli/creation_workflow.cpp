#include "cli/creation_workflow.h"

#include "base/path_text.h"
#include "cli/project_actions.h"
#include "font_build/project_activity.h"
#include "media/project_import.h"
#include "platform/shutdown.h"
#include "project/manifest.h"
#include "project/project.h"
#include "project/project_hold.h"
#include "project/project_selection.h"

namespace tallowick {

namespace {

// The options every kind shares, read from either options record.
struct CommonOptions {
  std::vector<std::filesystem::path> input;
  uint8_t threshold = 64;
  bool invert = false;
  AnimationImportProcessingOptions grayscale;
  bool build = false;
  bool install = false;
};

template <class Options>
CommonOptions common_options(const Options& o) {
  return {o.input,
          o.threshold,
          o.invert == OnOff::On,
          {o.grayscale_enabled,
           {o.grayscale_brightness, o.grayscale_contrast, o.grayscale_gamma_percent}},
          o.build,
          o.install};
}

CommonOptions common_options_of(const CreateKind& kind) {
  return std::visit([](const auto& k) { return common_options(k.options); }, kind.value);
}

}  // namespace

const char* creation_kind_command_word(const CreateKind& kind) {
  static const char* const words[] = {"glyph", "grid-glyph", "animated-glyph",
                                      "animated-grid-glyph"};
  return words[kind.value.index()];
}

const char* creation_kind_text(const CreateKind& kind) {
  static const char* const texts[] = {"glyph", "grid_glyph", "animated_glyph",
                                      "animated_grid_glyph"};
  return texts[kind.value.index()];
}

bool creation_json(const CreateKind& kind) {
  return std::visit([](const auto& k) { return k.options.json; }, kind.value);
}

std::expected<CreationReport, CommandError> run_creation_workflow(
    const std::filesystem::path& manifest_path, const CreateKind& kind) {
  CreationReport report;
  auto entry = project_list_entry(manifest_path);
  if (!entry) return std::unexpected(CommandError(std::move(entry).error()));
  report.project = std::move(*entry);
  // A project this process could not hold is refused before any stage.
  if (Status reachable = check_project_reachable(manifest_path.parent_path()); !reachable) {
    return std::unexpected(CommandError(std::move(reachable).error()));
  }
  report.creation_kind = creation_kind_text(kind);
  std::vector<std::string>& completed = report.completed_stages;
  completed.push_back("resolve");

  const CommonOptions options = common_options_of(kind);
  if (auto checked = check_grayscale_options(options.grayscale.grayscale); !checked) {
    return std::unexpected(CommandError(std::move(checked).error()));
  }
  auto stage_failure = [&](const char* stage, Error cause) {
    return std::unexpected(workflow_failure_error(stage, completed, std::move(cause)));
  };

  // A build or an install that follows the import works on the very folder
  // the import wrote into: the project is held from before the import to the
  // end, and the later stages go through that hold, never through a project
  // that has taken the name meanwhile. With --install it is also held from
  // the build to the install, as install-font holds it, so it is neither
  // deleted nor renamed between them.
  std::optional<ProjectWorkHold> hold;
  if (options.build || options.install) {
    auto held =
        hold_project_for_work(manifest_path.parent_path(), options.install ? "install" : "build");
    if (!held) return stage_failure("import", std::move(held).error());
    hold.emplace(std::move(*held));
  }
  // Whether the project's name still led to the folder the import wrote into
  // once it was recorded there.
  bool in_place = true;

  // Import (and configure, which the import already does).
  if (std::holds_alternative<CreateKind::Glyph>(kind.value) ||
      std::holds_alternative<CreateKind::GridGlyph>(kind.value)) {
    std::optional<CompositionDef> grid;
    if (const auto* g = std::get_if<CreateKind::GridGlyph>(&kind.value)) {
      grid = CompositionDef{g->rows, g->cols, g->horizontal_bleed, g->vertical_bleed};
    }
    auto keys = import_static_sources(
        manifest_path, StaticImportRequest{options.input, options.threshold, options.invert,
                                           options.grayscale, grid},
        &in_place);
    if (!keys) return stage_failure("import", std::move(keys).error());
    report.imported_sources = std::move(*keys);
    if (grid) {
      report.grid = GridSummary{display_path(manifest_path), report.imported_sources.front(),
                                grid->rows, grid->cols};
    }
  } else {
    AnimationImportRequest request;
    const AnimatedCreateOptions* animated = nullptr;
    if (const auto* a = std::get_if<CreateKind::AnimatedGlyph>(&kind.value)) {
      animated = &a->options;
    } else {
      const auto& g = std::get<CreateKind::AnimatedGridGlyph>(kind.value);
      animated = &g.options;
      request.grid = true;
      request.rows = g.rows;
      request.cols = g.cols;
      request.horizontal_bleed = g.horizontal_bleed;
      request.vertical_bleed = g.vertical_bleed;
    }
    request.inputs = options.input;
    request.name = animated->name;
    request.fps = animated->fps;
    request.threshold = options.threshold;
    request.invert = options.invert;
    request.grayscale = options.grayscale;
    // The frames as the import recorded them in the project it held.
    auto animation =
        import_animation_source(manifest_path, request, &report.imported_sources, &in_place);
    if (!animation) return stage_failure("import", std::move(animation).error());
    report.animation = std::move(*animation);
  }
  // The glyph is reported created in the project at the name only while that
  // is the folder the import wrote into: moved away meanwhile, its pictures
  // and manifest stay there, and the project now at the name is left as it is.
  if (!hold && !in_place) {
    return stage_failure("import", Error(project_replaced_text(manifest_path.parent_path(), "")));
  }
  completed.push_back("import");
  completed.push_back("configure");
  // The pictures are in the images folder and recorded: a stop from here on
  // is reported with them.
  note_work_done();

  if (!hold) return report;
  if (!options.install) {
    auto built = build_held_project_for_cli(*hold, manifest_path);
    if (!built) return stage_failure("build", std::move(built).error());
    report.build = *built;
    completed.push_back("build");
    return report;
  }
  // The font installed is the one this build made: no other build of the
  // project runs between the two.
  std::optional<BuildSummary> built;
  auto installed = build_and_install_built_font(*hold, manifest_path, built);
  if (!built) return stage_failure("build", std::move(installed).error());
  report.build = *built;
  completed.push_back("build");
  if (!installed) return stage_failure("install", std::move(installed).error());
  report.install = std::move(*installed);
  completed.push_back("install");

  auto sample = read_glyph_sample(manifest_path, &*hold);
  if (!sample) return stage_failure("sample", std::move(sample).error());
  report.sample = std::move(sample->sample);
  completed.push_back("sample");
  return report;
}

std::string creation_report_text(const CreationReport& report) {
  std::string out = "tallowick: " + report.creation_kind + " creation complete\n";
  out += "  project: " + report.project.directory_name + "\n";
  std::string stages;
  for (size_t i = 0; i < report.completed_stages.size(); ++i) {
    if (i) stages += ", ";
    stages += report.completed_stages[i];
  }
  out += "  stages:  " + stages + "\n";
  for (const std::string& key : report.imported_sources) out += "  source:  " + key + "\n";
  if (report.build) out += "  ttf:     " + report.build->ttf + "\n";
  if (report.install) out += "  installed: " + report.install->installed_ttf + "\n";
  if (report.sample) out += "\n" + *report.sample + "\n";
  return out;
}

}  // namespace tallowick
