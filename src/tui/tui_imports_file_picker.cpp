/*
 * Picks the file picker for the platform and passes its result on. Both pickers fail at once with
 * a message naming the tools they need, without using the app or the workflow kind.
 */
#include "tui/tui_imports_file_picker.h"

namespace tallowick {

std::string file_picker_name(Platform platform) {
  return platform == Platform::Windows ? "Windows file picker" : "file picker";
}

std::string windows_file_picker_script(HomeWorkflowKind kind) {
  (void)kind;
  return {};
}

Status run_windows_file_picker(TuiApp& app, HomeWorkflowKind kind) {
  (void)app;
  (void)kind;
  return fail("Windows file picker requires `powershell` or `pwsh` on PATH");
}

Status run_linux_file_picker(TuiApp& app, HomeWorkflowKind kind) {
  (void)app;
  (void)kind;
  return fail(
      "file picker needs `zenity` or `kdialog` and a graphical display; drop or paste files into "
      "the terminal instead");
}

Status run_file_picker(TuiApp& app, HomeWorkflowKind kind, Platform platform) {
  // Every platform other than Windows takes the Linux route.
  if (platform == Platform::Windows) return run_windows_file_picker(app, kind);
  return run_linux_file_picker(app, kind);
}

}  // namespace tallowick
