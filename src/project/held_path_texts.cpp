/*
 * Rebuilds an error with one path's text swapped for another in its message and in each cause,
 * keeping the error's kind.
 */
#include "project/held_path_texts.h"

#include <string>
#include <utility>

namespace tallowick {

Error named_as_shown(const Error& error, const std::filesystem::path& reached,
                     const std::filesystem::path& shown) {
  const std::string from = reached.string();
  const std::string to = shown.string();
  auto rename = [&](std::string text) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
      // again.
      at += to.size();
    }
    return text;
  };
  Error named(rename(error.message()), error.kind());
  for (const std::string& cause : error.causes()) {
    // Appended in place: `named` itself is what with_cause gives back.
    (void)std::move(named).with_cause(rename(cause));
  }
  return named;
}

}  // namespace tallowick
