// The image library's process-wide start, done once on first use.
#pragma once

namespace tallowick {

// Starts libvips the first time any image is touched; later calls cost one
// atomic check. Returns null when the library runs, else (every time) the
// reason it could not start.
const char* ensure_vips();

}  // namespace tallowick
