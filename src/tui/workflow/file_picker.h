// The file picker of the creation workflows' import step.
//
// The terminal UI cannot show a file dialog itself: a helper program shows one
// and prints the chosen paths, one per line, which are then imported exactly as
// if they had been pasted or dropped on the terminal. On Windows that is a
// short PowerShell script with a Windows Forms open-file dialog; on Linux
// `zenity` or `kdialog` when a graphical display is there. The picker blocks
// the UI thread while its dialog is open.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/env.h"
#include "tui/app/app.h"

namespace tallowick {

// Shows the picker of `platform` for `kind`. A cancel sets the status
// "<picker> canceled; press Enter to open it again" and succeeds; picked paths
// go to import_dropped_paths, followed for the glyph and grid kinds by
// "loading selected images..." / "loading selected image..." while the file
// import runs. The failures name the picker (file_picker_name).
Status run_file_picker(TuiApp& app, HomeWorkflowKind kind, Platform platform = host_platform());

// The Windows branch: "powershell.exe", "pwsh.exe", "powershell", "pwsh" in
// turn, each with -NoProfile -NonInteractive -STA -Command and the script.
Status run_windows_file_picker(TuiApp& app, HomeWorkflowKind kind);

// The Linux branch: `zenity`, then `kdialog`, only with DISPLAY or
// WAYLAND_DISPLAY set and not empty.
Status run_linux_file_picker(TuiApp& app, HomeWorkflowKind kind);

// How the texts name the picker: "Windows file picker" on Windows, "file
// picker" elsewhere ("<name> failed: ", "<name> canceled; ...").
std::string file_picker_name(Platform platform);

// The PowerShell script of the Windows dialog for `kind`: eleven lines, each
// ended by a line feed, the title and filter quoted with ' doubled.
std::string windows_file_picker_script(HomeWorkflowKind kind);

}  // namespace tallowick
