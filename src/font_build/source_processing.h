// From the project's source images to the ordered list of glyphs: a plain
// source gives one glyph at glyph size; a source with a composition gives its
// grid of half-width tiles and, when a standard animation uses it as a frame,
// one extra whole-picture glyph after them. Every glyph gets a unique name.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "font_build/glyph_naming.h"
#include "font_build/processed_glyph.h"
#include "media/image_pipeline.h"
#include "project/project.h"

namespace tallowick {

// The key by which the manifest names a source: the path relative to the input
// folder (the whole path when it does not lie below it), invalid UTF-8 replaced
// by U+FFFD, backslashes turned into '/'.
std::string source_key_for_path(const std::filesystem::path& source,
                                const std::filesystem::path& input_dir);

// Renders and names the glyphs of `sources`, in that order. Sources are
// rendered in parallel over the machine's cores; while the pipeline debug log
// is on they are rendered one after the other so its events keep their order.
// The first failing source (in list order) ends the call with its error.
// Two sources with the same key fail with an error naming both.
// `shown_input_dir`, when given, is the folder the debug log names the
// sources below in place of the project's input folder: a build reads them
// through the project folder it holds, which is not the path the user knows.
Result<std::vector<ProcessedGlyph>> process_sources(
    std::span<const std::filesystem::path> sources, const ProjectConfig& project,
    const std::filesystem::path& shown_input_dir = {});

// Renders one source as a standard glyph of glyph_size x glyph_size and appends
// it, named `name` (made unique) or after the file's stem.
Status push_standard_glyph(std::vector<ProcessedGlyph>& glyphs,
                           const std::filesystem::path& source_path, std::string_view source_key,
                           uint32_t glyph_size, UsedNames& used,
                           std::optional<std::string_view> name, FitMode fit);

}  // namespace tallowick
