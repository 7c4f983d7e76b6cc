// The context lines of the platform layer's own operations (atomic replacement,
// lock files, running programs). They belong with the other context wrappers in
// project/error_contexts.h, which includes this header; they live here because
// the platform layer sits below the project model.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// "failed to replace " + path (the last step of an atomic write)
Error context_failed_to_replace_path(Error cause, const std::filesystem::path& path);
// "failed to create secure temp file in " + folder
Error context_failed_to_create_secure_temp_file_in_dir(Error cause,
                                                       const std::filesystem::path& dir);
// "failed to write temporary content for " + path
Error context_failed_to_write_temporary_content_for_path(Error cause,
                                                         const std::filesystem::path& path);
// "failed to create " + label + " lock " + path
Error context_failed_to_create_lock(Error cause, std::string_view label,
                                    const std::filesystem::path& path);
// "failed to run " + program (a program that could not be started)
Error context_failed_to_run_program(Error cause, std::string_view program);

}  // namespace tallowick
