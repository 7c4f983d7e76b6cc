// Opening the animation configuration and creating the animation. Stand-ins
// until the pop-up's operations are in place.
#include "tui/tui_app_core_animation.h"

namespace tallowick {

void reload_glyphs_with_status(TuiApp& /*app*/) {}

void refresh_after_import(TuiApp& /*app*/) {}

Status discard_imported_files(TuiApp& /*app*/) { return {}; }

void open_animation_setup(TuiApp& /*app*/, AnimationType /*type*/) {}

Status start_create_animation_task(TuiApp& /*app*/, AnimationSetup /*setup*/) { return {}; }

Result<AnimationCreated> create_animation_and_reload(const std::filesystem::path& /*manifest*/,
                                                     const std::filesystem::path& /*images_dir*/,
                                                     const LaunchOverrides& /*overrides*/,
                                                     bool /*debug_mode*/,
                                                     const AnimationSetup& /*setup*/) {
  return fail("animation creation is not available yet");
}

}  // namespace tallowick
