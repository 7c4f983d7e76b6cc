#include "cli/outcome.h"

namespace tallowick {

std::string WorkflowFailure::display_text() const {
  std::string stages;
  for (size_t i = 0; i < completed_stages.size(); ++i) {
    if (i) stages += ", ";
    stages += completed_stages[i];
  }
  return "creation workflow failed during `" + stage + "` after completing [" + stages +
         "]: " + source.full_text() +
         ". Imported files and manifest changes were retained; fix the error and rerun the "
         "project build or install command.";
}

Error WorkflowFailure::as_error() const {
  Error e(display_text(), source.kind());
  for (const std::string& cause : source.causes()) (void)std::move(e).with_cause(cause);
  return e;
}

CommandError workflow_failure_error(std::string stage, const std::vector<std::string>& completed,
                                    Error cause) {
  return CommandError(WorkflowFailure{std::move(stage), completed, std::move(cause)});
}

}  // namespace tallowick
