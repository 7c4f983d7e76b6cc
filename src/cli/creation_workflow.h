// The create action of `use-project`: import, configure, and on request build,
// install and read back the sample, as one staged run.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "cli/args.h"
#include "cli/outcome.h"
#include "cli/reports.h"

namespace tallowick {

// "glyph", "grid-glyph", "animated-glyph" or "animated-grid-glyph".
const char* creation_kind_command_word(const CreateKind& kind);
// "glyph", "grid_glyph", "animated_glyph" or "animated_grid_glyph".
const char* creation_kind_text(const CreateKind& kind);
// The kind's --json flag.
bool creation_json(const CreateKind& kind);

// Runs the stages "resolve", "import" + "configure", "build", "install",
// "sample". A failure of a stage after "resolve" is a WorkflowFailure; a
// failure to resolve the project, an option out of range or a failed re-read of
// the manifest after an animation import is a plain error.
std::expected<CreationReport, CommandError> run_creation_workflow(
    const std::filesystem::path& manifest_path, const CreateKind& kind);

// The text form of a finished creation.
std::string creation_report_text(const CreationReport& report);

}  // namespace tallowick
