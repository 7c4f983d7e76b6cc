// The glyph sources of a project: the supported image files under its input folder.
#pragma once

#include <filesystem>
#include <vector>

#include "base/error.h"

namespace tallowick {

// True when the extension, ASCII lower-cased, is png, jpg, jpeg, bmp, gif, webp
// or svg. A name whose only dot leads it (".png") has no extension.
bool is_supported_image_path(const std::filesystem::path& path);

// Every supported regular file under `input_dir` (links followed, any depth),
// sorted by path; `input_dir` may also name one image file. Fails with
// "input_dir does not exist: <dir>", "failed while scanning <dir>" over the
// walk's error, or "no supported images found in <dir>".
Result<std::vector<std::filesystem::path>> collect_source_images(
    const std::filesystem::path& input_dir);

}  // namespace tallowick
