// Media import: dropped or named files into a project's images folder. Still
// images are copied (AVIF converted to PNG), videos and animated GIFs are cut
// into PNG frames. Never reads or writes the manifest.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/image_import.h"
#include "media/media_import_report.h"
#include "project/manifest.h"

namespace tallowick {

enum class MediaKind { Video, Gif, StillImage };

// The kind named by an extension (already ASCII-lower-cased), if any.
std::optional<MediaKind> media_kind_for_extension(std::string_view lowered_extension);

// The paths named by a drop or paste text: white space separates, quotes group,
// a backslash escapes white space, quotes and itself, "file://" URLs are
// percent-decoded. Empty paths may appear (they count as missing).
std::vector<std::filesystem::path> split_drop_text(std::string_view text);

// Imports every path named by `drop_text` (see split_drop_text) into
// `images_dir`, created first. Fails with "drop did not include readable file
// paths" when the text names none; the first failure of any item ends the
// call, as does a request to stop (shutdown_requested, failing with
// shutdown_error) between two items or frames. A call that is stopped removes
// the pictures and frames it placed, as the caller records only a whole
// import; one that fails leaves those it placed whole before the failure.
Result<MediaImportReport> import_animation_media(const std::filesystem::path& images_dir,
                                                 std::string_view drop_text,
                                                 const AnimationImportProcessingOptions& options);

// As import_animation_media for paths the caller already holds exactly (no
// re-splitting, so a path with spaces stays one path).
Result<MediaImportReport> import_animation_media_paths(
    const std::filesystem::path& images_dir, const std::vector<std::filesystem::path>& paths,
    const AnimationImportProcessingOptions& options);

// As import_animation_media_paths, the files it writes added to `placed`,
// which removes them when it goes on a stop unless the caller keeps them once
// recorded.
Result<MediaImportReport> import_animation_media_paths(
    const std::filesystem::path& images_dir, const std::vector<std::filesystem::path>& paths,
    const AnimationImportProcessingOptions& options, PlacedPictures& placed);

}  // namespace tallowick
