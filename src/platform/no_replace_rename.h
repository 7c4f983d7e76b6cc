// Moving a file or folder to a new name without ever replacing what is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// Renames `from` to `to` unless something (a file, a folder, a link, even a
// dangling one) already exists at `to`: false then, and nothing moves. The test
// and the move are one step where the file system allows it (on Linux
// renameat2 with RENAME_NOREPLACE), so a name taken between a caller's check
// and the rename is never replaced. On a file system without that flag a file
// moves by a hard link and an unlink (also one step for the test; the file is
// under both names for a moment, never under neither); a file where hard links
// cannot be made either (exFAT, FAT) moves over a claim of the name (see
// below); a folder moves by a check followed by a plain rename.
// Links at `from` are moved, not followed. Errors carry the system's text.
// `before_unlink`, when given, runs in the link-and-unlink way between the two
// (a caller closes there a file of its own that `from` names, where the file
// system would keep it as a hidden entry if removed while open); a name
// `from` that is gone by the unlink (removed meanwhile) is moved all the same.
Result<bool> rename_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const std::function<void()>& before_unlink = {});

// rename_unless_taken, failing with the system's "file exists" error when the
// name is taken.
Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// rename_no_replace that never moves a file by a hard link and an unlink: on
// a file system without the no-replace rename, the file moves over a claim of
// the name (see below). For a file another program may hold open where the
// file system keeps a removed file that is still open as a hidden entry of its
// folder (FUSE, NFS): the unlink would leave one behind, another name of the
// file that moved.
Status rename_no_replace_never_linking(const std::filesystem::path& from,
                                       const std::filesystem::path& to);

// A claim of a name: where a file system can neither refuse a taken name in
// its rename nor make hard links, a file is moved to a name by first making a
// new, empty file there exclusively (O_CREAT|O_EXCL: a name taken meanwhile,
// by a user or another program, refuses it in that same step, and nothing
// moves) and then renaming the file over that claim, which is this process's
// own, so replacing it loses nothing. (What another program writes into the
// claim itself meanwhile, opening the name as an existing file, goes with it:
// no file system without both ways can refuse that.) The maker takes the
// kernel's advisory lock on the claim as soon as it exists, writes it its mark
// (kNameClaimMark + the maker's process id in decimal + "\n") and holds it so
// until the rename (closing it just before, where the file system would keep
// a replaced file still open as a hidden entry). A maker killed in between
// leaves a marked claim, which the leftover sweeps judge by the one rule of
// platform/leftovers.h (the id in the mark standing for the one a leftover's
// name carries) and remove once abandoned. A file without exactly that text
// (an empty file a user made, or the claim of a maker killed before its mark
// was written) is never taken for a claim.
inline constexpr std::string_view kNameClaimMark = "tallowick name claim ";

// The maker's process id that the content of a claim gives, or none when
// `content` is not exactly a claim's mark.
std::optional<uint64_t> name_claim_maker(std::string_view content);

// Removes from `folder` the claims whose makers are gone, each unlinked under
// its lock while the name still leads to the file judged; anything else
// (links, folders, files that are not exactly a claim) is left alone, and
// failures leave a claim for a later sweep. Gives how many were removed.
std::size_t remove_abandoned_name_claims(const std::filesystem::path& folder);

}  // namespace tallowick
