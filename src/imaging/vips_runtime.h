// The image library's process-wide start, done once on first use.
#pragma once

#include "base/error.h"

namespace tallowick {

// Starts libvips the first time any image is touched; later calls cost one
// atomic check. Fails (every time) when the library could not start.
Status ensure_vips();

}  // namespace tallowick
