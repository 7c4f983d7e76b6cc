// What the front ends call in the font build: building a project, listing its
// glyphs, and the paths and records of the build output.
#pragma once

#include "font_build/build_driver.h"       // build_project, BuildReport
#include "font_build/glyph_outputs.h"      // ttf_output_path, bdf_output_path, MappingEntry
#include "font_build/source_processing.h"  // process_sources, ProcessedGlyph
