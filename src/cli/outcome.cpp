/*
 * Turns a failed creation stage into the forms other code needs: a sentence for the user, a plain
 * Error and a diagnostic dump. workflow_failure_error wraps the failure in a CommandError, whose
 * constructor calls as_error, and that in turn uses display_text as its message.
 */
#include "cli/outcome.h"

namespace tallowick {

// With stage build and completed stages import and fonts, the text starts "creation workflow
// failed during `build` after completing [import, fonts]"; with none completed the brackets are
// empty.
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
  // The source's kind is kept, so code that sorts errors by kind treats the wrapped failure like
  // its cause.
  Error e(display_text(), source.kind());
  for (const std::string& cause : source.causes()) (void)std::move(e).with_cause(cause);
  return e;
}

std::string WorkflowFailure::debug_text(bool alternate) const {
  // Escapes quotes, backslashes and line feeds, so a"b prints as "a\"b" and each text stays on one
  // line.
  auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') {
        out += "\\n";
        continue;
      }
      out += c;
    }
    return out + "\"";
  };
  std::string stages = "[";
  for (size_t i = 0; i < completed_stages.size(); ++i) {
    if (i) stages += ", ";
    stages += quoted(completed_stages[i]);
  }
  stages += "]";
  std::string chain = "[";
  for (size_t i = 0; i < source.chain().size(); ++i) {
    if (i) chain += ", ";
    chain += quoted(source.chain()[i]);
  }
  chain += "]";
  const std::string fields[] = {"stage: " + quoted(stage), "completed_stages: " + stages,
                                "source: Error { chain: " + chain + " }"};
  if (!alternate)
    return "WorkflowFailure { " + fields[0] + ", " + fields[1] + ", " + fields[2] + " }";
  // Only the three fields get their own lines; the lists inside them stay on one line.
  return "WorkflowFailure {\n    " + fields[0] + ",\n    " + fields[1] + ",\n    " + fields[2] +
         ",\n}";
}

CommandError workflow_failure_error(std::string stage, const std::vector<std::string>& completed,
                                    Error cause) {
  return CommandError(WorkflowFailure{std::move(stage), completed, std::move(cause)});
}

}  // namespace tallowick
