// The image library module as the rest of imaging calls it: loaded once, on
// first use, from the program's own folder, else from the build folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "imaging/backend_api.h"

namespace tallowick {

// The module's table. Fails (every time) with "failed to load the image library
// <path>: <loader text>" when the module cannot be loaded.
Result<const TwImagingApi*> imaging_api();

// A sink that fills `out`, resized to the size asked for.
TwSink byte_sink(std::vector<uint8_t>& out);
// A sink that fills `out` with the module's error text.
TwSink text_sink(std::string& out);

}  // namespace tallowick
