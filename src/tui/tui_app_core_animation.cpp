// Nothing opens the animation pop-up yet, so nothing creates an animation:
// these hold the places of the operations the pop-up brings with it.
#include "tui/tui_app_core_animation.h"

namespace tallowick {

Result<AnimationCreated> create_animation_and_reload(const std::filesystem::path& /*manifest*/,
                                                     const std::filesystem::path& /*images_dir*/,
                                                     const LaunchOverrides& /*overrides*/,
                                                     bool /*debug_mode*/,
                                                     const AnimationSetup& /*setup*/) {
  return fail("animation creation is not available yet");
}

void clear_animation_draft(TuiApp& /*app*/) {}

void reload_glyphs_with_status(TuiApp& /*app*/) {}

}  // namespace tallowick
