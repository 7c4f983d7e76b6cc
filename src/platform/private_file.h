// Small private files such as diagnostic logs, which may live in a folder that
// other users share (the system's temporary folder).
#pragma once

#include <filesystem>
#include <string_view>

namespace tallowick {

enum class PrivateFileWrite {
  Append,   // add the bytes at the end
  Replace,  // the bytes become the whole content
};

// Writes `bytes` to `path` and closes it again. The file is opened without
// following a link at its last component (a planted link is refused) and is
// created with mode 0600 when absent; a FIFO never blocks the call. With
// `own_regular_file_only`, nothing is written unless the file is a regular file
// owned by the current user, so a name that someone else took first in a shared
// folder is left alone (and is not emptied by Replace). Returns whether the
// bytes were written; a failure is the caller's to ignore.
bool write_private_file(const std::filesystem::path& path, std::string_view bytes,
                        PrivateFileWrite mode, bool own_regular_file_only);

// The system's temporary folder: $TMPDIR when it is set and not empty, else
// /tmp (on Windows the system's temporary folder).
std::filesystem::path system_temp_dir();

}  // namespace tallowick
