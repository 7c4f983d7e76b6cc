/*
 * Adds one fixed line of context to an error from a platform operation and hands the error back.
 * Each function takes the cause by value and moves it into context(), so a caller that is done
 * with its error can move it in.
 */
#include "platform/file_contexts.h"

#include <fmt/format.h>

#include <utility>

namespace tallowick {

Error context_failed_to_replace_path(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to replace " + path.string());
}

Error context_failed_to_create_secure_temp_file_in_dir(Error cause,
                                                       const std::filesystem::path& dir) {
  return std::move(cause).context("failed to create secure temp file in " + dir.string());
}

Error context_failed_to_write_temporary_content_for_path(Error cause,
                                                         const std::filesystem::path& path) {
  return std::move(cause).context("failed to write temporary content for " + path.string());
}

Error context_failed_to_create_lock(Error cause, std::string_view label,
                                    const std::filesystem::path& path) {
  // With label "build" and path "out/a.lock" the line reads "failed to create build lock
  // out/a.lock".
  return std::move(cause).context(fmt::format("failed to create {} lock {}", label, path.string()));
}

Error context_failed_to_run_program(Error cause, std::string_view program) {
  return std::move(cause).context("failed to run " + std::string(program));
}

}  // namespace tallowick
