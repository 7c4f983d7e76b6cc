// Grayscale processing of an imported picture: luma through a brightness,
// contrast and gamma table, alpha kept, written back in its own format.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>

#include "base/error.h"
#include "project/manifest.h"

namespace tallowick {

// The 256-entry table, computed in single precision so the same options always
// give the same bytes. gamma_percent is clamped to 50...200.
std::array<uint8_t, 256> grayscale_lookup_table(const AnimationGrayscaleOptions& options);

// Rewrites the image file at `path` in place (one rename at the end) through a
// temporary file of an atomic write's kind beside it, marked in use (see
// create_marked_temp_file): one left by a process killed before the rename is
// removed by the next import or build. Only
// options.grayscale is read; whether to call is the caller's choice. Fails with
// "failed to decode extracted frame <path>", "failed to encode grayscale image
// <temporary>" or "failed to replace grayscale image <path>"; the file is then
// unchanged and no temporary file remains.
Status apply_grayscale_processing(const std::filesystem::path& path,
                                  const AnimationImportProcessingOptions& options);

}  // namespace tallowick
