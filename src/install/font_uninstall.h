// Taking managed installs off the machine: withdrawing each TrueType file from
// the operating system, deleting it and its install metadata, and telling the
// system that the fonts changed. All three operations run under the install lock
// and delete only files inside the managed install directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/env.h"

namespace tallowick {

enum class UninstallOutcome { Removed, AlreadyAbsent };
// "removed" or "already_absent".
std::string_view uninstall_outcome_text(UninstallOutcome outcome);

struct FontUninstallResult {
  std::filesystem::path install_dir;  // the managed install directory, as joined
  uint64_t removed_ttf_count = 0;     // 1 when the TrueType file was removed
  UninstallOutcome outcome = UninstallOutcome::AlreadyAbsent;
  Platform platform = Platform::Linux;
  bool operator==(const FontUninstallResult&) const = default;
};

struct ManagedUninstallReport {
  std::filesystem::path install_dir;
  uint64_t removed_ttf_count = 0;
  uint64_t removed_metadata_count = 0;
  uint64_t removed_state_file_count = 0;
  UninstallOutcome outcome = UninstallOutcome::AlreadyAbsent;
  Platform platform = Platform::Linux;
  bool operator==(const ManagedUninstallReport&) const = default;
};

// Removes the installs of the families named exactly as recorded. Every name is
// resolved and every target checked before anything is removed. Failures include
// "managed installed family not found: <name>; candidates: <list>" and
// "managed installed family is ambiguous: <name>; <n> metadata records match".
// A request to stop the program (platform/shutdown.h) is looked at before each
// family: those begun are uninstalled whole, the font configuration and cache
// are brought up to date for them, no further one is begun, and the call fails
// with shutdown_error(). Right before each removal and write it checks that
// the install lock is still its own (LockFileGuard::still_held); having lost
// it, it removes nothing more and fails with that check's text.
Status uninstall_font(const std::vector<std::string>& families,
                      Platform platform = host_platform());

// Removes one installed TrueType file (which must lie in the managed install
// directory) and the metadata files that name it; removes the managed directory
// when that is left empty. Right before each removal and the font
// configuration's write it checks that the install lock is still its own, as
// uninstall_font does; having lost it, it removes nothing more and fails with
// that check's text.
Result<FontUninstallResult> uninstall_project_font(const std::filesystem::path& ttf,
                                                   Platform platform = host_platform());

// Empties the managed install directory of everything tallowick puts there and
// stops at any other file; removes the directory when it is left empty. Where
// the file system keeps a removed file that is still open under a hidden name
// of its folder (FUSE, NFS: names_a_removed_open_file), regular files of that
// shape, such as a font a terminal still draws with, are nobody's: passed
// over, neither counted, moved nor removed, and the directory stays, quietly,
// while they are in it (a folder or a link of that name is refused as any
// other non-file is). The other entries are handled in the order the
// directory lists them: one gone by the time it is reached is passed over; a
// temporary file of an atomic write or of a lock's making goes, counted as a
// state file, only when it is abandoned (remove_abandoned_temporary_files's
// judgement), and one whose maker is at work stays; a font file goes with
// every record that names it, in one step; a record that names anything but a
// font file of the directory goes alone, and a record that cannot be read
// stops the call at its turn. The Unicode
// registry goes last, once every other entry is gone: a call stopped or
// killed part way leaves every font it has not reached registered, so no
// other project is given its code points.
// A request to stop the program is looked at before each entry: those removed
// stay removed, the font configuration and cache are brought up to date, and
// the call fails with shutdown_error().
// Right before each removal it checks that the install lock and the registry
// lock are still its own; having lost one, it removes nothing more and fails
// with LockFileGuard::still_held's text.
Result<ManagedUninstallReport> uninstall_all_managed(Platform platform = host_platform());

}  // namespace tallowick
