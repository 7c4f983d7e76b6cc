// Leftovers: what a process makes for a while in a place others share and
// removes when it is done (a new project's hidden "creating" folder, a
// deletion's "deleting" folder, a build's staging folder, a frame folder, the
// temporary file of an atomic write or of an import), which a process killed
// meanwhile leaves behind. Every sweep judges them here, by one rule.
//
// A maker keeps what it works in open, with the kernel's advisory lock (flock)
// on it, for as long as it works there; the kernel drops that lock however
// the maker ends. The name carries the maker's process id where its kind has
// one (a temporary file's name has none). A leftover is abandoned:
//  - where its lock can be tried: when nobody holds it, and the name carries no
//    id, or this process's own id (a user of it in this process holds its lock
//    through an open of its own, which refuses the judge's), or the id of no
//    process that runs here; or, when a process with that id runs here (the
//    id reused, or a maker of an older version that took no lock), once it is
//    older than 120 s;
//  - where it cannot (a file system without kernel locks): when its maker is
//    not seen at work, and it is older than 120 s. Another process's id is
//    seen at work while a process with that id runs here; this process's own
//    id, or none, while this process has the leftover open elsewhere (its
//    users keep it open). The age covers a maker in another process namespace,
//    whose id tells nothing here.
// Its age runs from its own modification time, read by the replaceable
// clock's wall time: a thing becomes a leftover when it is made (writing into
// it keeps it young), and a folder moved aside for deletion at its move,
// where its maker restarts its age (restart_leftover_age).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallowick {

// The age past which a leftover whose maker is not seen at work is abandoned.
inline constexpr std::chrono::seconds kLeftoverAbandonedAfter{120};

// What a sweep takes for a leftover of its kind, by the entry's name: none
// for a name that is not one; else the maker's process id the name carries
// (none for a kind whose names carry no id).
struct LeftoverName {
  std::optional<uint64_t> maker;
};
using LeftoverNames = std::function<std::optional<LeftoverName>(std::string_view name)>;

// The names the sweeps of folders made outside a project's own hold take for
// leftovers, each kind's recogniser here once (a creation's or deletion's
// aside folder: project/aside_folders.h; a temporary file: atomic_write.h).
//
// A frame folder, in the system temporary folder:
//   "tallowick-frame-extract-" + "gif" or "video" + "-" + process id + "-" + ...
inline constexpr std::string_view kFrameExtractPrefix = "tallowick-frame-extract-";
// The process id a frame folder's name carries, or none when the name is not
// a frame folder's.
std::optional<uint64_t> frame_extract_dir_owner(std::string_view name);

// A build's staging folder, beside its output folder (inside the folder a
// linked one leads to): `prefix` ("." + the output folder's name +
// kBuildStagingMark) + process id + "-" + ...
inline constexpr std::string_view kBuildStagingMark = ".tallowick-build-";
// The process id a staging folder's name carries after `prefix`, or none when
// the name is not one of that output folder's staging folders.
std::optional<uint64_t> build_staging_owner(std::string_view name, std::string_view prefix);
// Whether the staging sweep of an output folder of some name takes `name`.
bool names_a_build_staging_folder(std::string_view name);

// Judges the leftover open at `fd` (a folder or a regular file the judge has
// opened itself, never through a link; `path` is where, for systems that read
// its time by path) made by `maker`, by the rule above: true when it is
// abandoned, its kernel lock then held through `fd` where locks work, so that
// no other judge claims it while this one removes it.
bool leftover_is_abandoned(int fd, const std::filesystem::path& path,
                           std::optional<uint64_t> maker);

// Whether the entry open at `fd` (`path` is where, for systems that read its
// time by path) was last modified longer ago than the age that makes a
// leftover abandoned, by the replaceable clock; a time that cannot be read, or
// one ahead of the clock, is young.
bool past_leftover_age(int fd, const std::filesystem::path& path);

// The process namespace this process runs in, as the system names it (on
// Linux "pid:[" + a number + "]"), for a record a maker writes beside the id
// its leftovers' names carry: a maker in another namespace has an id that
// tells nothing here. Empty where the system does not tell.
std::string process_namespace();

// The process namespaces above the one this process runs in, nearest first,
// named as process_namespace() names one, as far as this process may learn
// them: every process of this namespace also shows in each of them.
std::vector<std::string> process_namespaces_above();

// Restarts the age of the entry `path` (a folder about to become a leftover,
// or a link, never followed): its own modification time becomes now. Errors
// carry the system's text.
Status restart_leftover_age(const std::filesystem::path& path);

// Removes from `folder` the regular files whose names `names` takes for
// leftovers and that are abandoned, each unlinked under its lock while the
// name still leads to the file judged. Links and anything but regular files
// are left alone; failures leave the files for a later sweep. Gives how many
// were removed.
std::size_t remove_abandoned_files(const std::filesystem::path& folder, const LeftoverNames& names);

}  // namespace tallowick
