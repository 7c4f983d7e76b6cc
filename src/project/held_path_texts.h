// Texts about files reached through a held project folder: they name the
// files as the project's path does, never by the way they were reached.
#pragma once

#include <filesystem>

#include "base/error.h"

namespace tallowick {

// `error` with every mention of `reached` (a path reached through the folder
// held, see ProjectWorkHold::reach) written as the project names it, `shown`.
Error named_as_shown(const Error& error, const std::filesystem::path& reached,
                     const std::filesystem::path& shown);

}  // namespace tallowick
