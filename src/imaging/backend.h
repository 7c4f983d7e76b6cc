// The image library modules as the rest of imaging calls them: each loaded
// once, on first use, from the program's own folder, else from the build folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "imaging/backend_api.h"

namespace tallowick {

// The raster module's table (libvips: decoding other than PNG, encoding, GIF
// frames). Fails (every time) with "failed to load the image library <path>:
// <loader text>" when the module cannot be loaded.
Result<const TwImagingApi*> imaging_api();
// The SVG module's table (librsvg and cairo), loaded apart from the raster
// module so that SVG sources never load libvips; fails the same way.
Result<const TwImagingApi*> svg_api();
// True once anything in this process has asked for the raster module.
bool raster_module_asked_for();

// Loads, ahead of use, the module a source file will need by its extension
// (.svg: the SVG module; .jpg, .jpeg, .gif, .webp, .bmp: the raster module;
// PNG and anything else: none). Reads nothing, prints nothing; a module that
// fails to load fails again, with its text, when the source is decoded.
void preload_module_for(const std::filesystem::path& source);

// A sink that fills `out`, resized to the size asked for.
TwSink byte_sink(std::vector<uint8_t>& out);
// A sink that fills `out` with the module's error text.
TwSink text_sink(std::string& out);

}  // namespace tallowick
