// Leftovers: what a process makes for a while in a place others share and
// removes when it is done (a new project's hidden "creating" folder, a
// deletion's "deleting" folder, a build's staging folder, a frame folder, the
// temporary file of an atomic write or of an import), which a process killed
// meanwhile leaves behind. Every sweep judges them here, by one rule.
//
// A maker keeps what it works in open, with the kernel's advisory lock (flock)
// on it, for as long as it works there; the kernel drops that lock however
// the maker ends. It also records itself on what it makes, where the file
// system keeps extended attributes (record_maker): its process id and the
// process namespace that id was given in. The name carries the maker's
// process id where its kind has one (a temporary file's name has none: its
// record alone tells it). A lock held tells that the maker is at work; a free
// one tells nothing by itself: the maker may reach the leftover through
// another view of the same folder (a FUSE mount such as bindfs and the folder
// it serves keep their locks apart), or run where the kernel refuses it locks
// that it grants the judge. A leftover is abandoned:
//  - never while another process holds its lock;
//  - at once where its maker recorded that it holds that lock through a view
//    of the same device number (kMakerKernelLockAttribute) and the lock is
//    free: the maker ended, in whatever namespace it ran;
//  - where its maker (the id its name carries, else the one it records) is
//    this process, in this namespace: when its lock can be taken (a user of it
//    in this process holds the lock through an open of its own, which refuses
//    the judge's), else when this process does not have it open elsewhere and
//    it is older than 120 s;
//  - where it records the namespace of a maker of another process, and this
//    process can tell whether that maker runs: once it does not, at once;
//    never while it does;
//  - where it records a maker of another namespace none of whose processes
//    show here, once it is older than 120 s;
//  - where nothing recorded tells (a file system without extended attributes,
//    a leftover of an older version): where its lock can be taken, at once
//    when the name
//    carries the id of no process that runs here, else once it is older than
//    120 s; where the lock cannot be tried, once it is older than 120 s and
//    its maker is not seen at work (another process's id is seen at work
//    while a process with that id runs here; this process's own id, or none,
//    while this process has the leftover open elsewhere: its users keep it
//    open).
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
//   "tallowick-frame-extract-" + "gif", "video" or "avif" (an AVIF conversion)
//   + "-" + process id + "-" + ...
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

// The extended attributes in which a maker records itself on what it makes:
// its process id, the process namespace that id names a process in, and the
// namespaces above that one, one a line (a process in one of them sees every
// process of the maker's namespace). Lock files keep the same record.
inline constexpr char kMakerIdAttribute[] = "user.tallowick.pid";
inline constexpr char kMakerNamespaceAttribute[] = "user.tallowick.pid_namespace";
inline constexpr char kMakerNamespacesAboveAttribute[] = "user.tallowick.pid_namespaces_above";

// The extended attribute in which a maker that holds the kernel lock on what
// it made records the device number of the file system's view it holds it
// through (as stat tells it): a judge that finds that lock free through a view
// of the same number knows the maker ended, in whatever process namespace it
// ran. A bindfs view and the folder under it have numbers of their own and
// keep their locks apart; a maker refused kernel locks records none.
inline constexpr char kMakerKernelLockAttribute[] = "user.tallowick.kernel_lock_device";

// What a maker recorded of itself; each part missing where nothing records it.
struct MakerRecord {
  std::optional<uint64_t> id;
  std::optional<std::string> name_space;
  std::optional<std::string> above;  // one a line
  std::optional<uint64_t> kernel_lock_device;
};

// The record of its maker the file or folder open at `fd` keeps.
MakerRecord recorded_maker(int fd);

// Records this process as the maker of the file or folder open at `fd`
// (kMakerIdAttribute and the namespace attributes), before any other process
// can judge it where the caller can arrange that. Where the file system keeps
// no extended attributes nothing is recorded, and the thing is judged without.
void record_maker(int fd);

// Records, on what is open at `fd`, that this process holds the kernel lock
// on it through that descriptor's open file (taken here, where no other open
// file holds it), which it keeps for as long as the thing stays a leftover of
// its (forget_maker takes the record off first). Nothing is recorded where
// the lock cannot be had through it. The device number recorded, or none.
std::optional<uint64_t> record_kernel_lock(int fd);

// Records on the file open at `fd` that this process holds the kernel lock of
// the folder open at `locked_folder` through that open folder (see
// record_kernel_lock): a record that speaks for the folder it is in.
void record_folder_kernel_lock(int fd, int locked_folder);

// Removes that record from the file open at `fd`, for a temporary file about
// to take its final name: what it becomes keeps no record of its writer. The
// claim of the kernel lock goes first.
void forget_maker(int fd);

// Judges the leftover open at `fd` (a folder or a regular file the judge has
// opened itself, never through a link; `path` is where, for systems that read
// its time by path), whose name carries its maker's id `maker` (none for a
// kind whose names carry none), by the rule above: true when it is
// abandoned, its kernel lock then held through `fd` where locks work, so that
// no other judge claims it while this one removes it.
bool leftover_is_abandoned(int fd, const std::filesystem::path& path,
                           std::optional<uint64_t> maker);
// The same with the record of its maker read elsewhere than from the
// leftover itself (a deletion's record in the folder it moved aside).
bool leftover_is_abandoned(int fd, const std::filesystem::path& path, std::optional<uint64_t> maker,
                           MakerRecord record);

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
