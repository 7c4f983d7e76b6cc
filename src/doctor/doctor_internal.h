// The doctor's working state and the steps its source files share. Not for use
// outside the doctor (tests excepted).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "doctor/doctor.h"
#include "install/glyph_lock_records.h"
#include "platform/lock_file.h"

namespace tallowick::doctor_detail {

// One registry assignment, both ends inclusive.
struct CodepointRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const CodepointRange&) const = default;
};

// Everything one run holds; dropped at its end.
struct DoctorRun {
  bool repair = false;
  std::filesystem::path fonts_dir;
  std::filesystem::path managed_dir;
  std::vector<DoctorFinding> findings;
  uint64_t repaired = 0;
  // Project id (byte order) to its range; empty when the registry is absent or invalid.
  std::map<std::string, CodepointRange> registry;
  // Set when the registry file exists but cannot be used: repair cannot add to it.
  std::optional<std::filesystem::path> invalid_registry;
  // The report's manifest and project id (set by project selection and checks).
  std::optional<std::string> manifest;
  std::optional<std::string> project_id;
};

// A lock whose owner cannot be judged is stale for the doctor after this long
// (a lock whose owner is gone is stale at once).
inline constexpr std::chrono::seconds kDoctorLockStaleAfter{600};

// The build lock's file name in a project folder, and its name in messages; the
// build owns the file, the doctor ages it out and holds it to rewrite the glyph
// lock.
inline constexpr std::string_view kBuildLockFileName = ".tallowick-build.lock";
inline constexpr std::string_view kBuildLockLabel = "build";
inline constexpr std::string_view kGlyphLockFileName = "tallowick.lock";

// Appended to a finding that `doctor --repair` can fix.
inline constexpr std::string_view kRepairAdvice = " (run `tallowick doctor --repair`)";
// Appended to the findings an invalid registry file causes: repair cannot fix it.
std::string invalid_registry_advice(const std::filesystem::path& registry);

// Appended to a finding that only a build with fresh code points fixes.
inline constexpr std::string_view kRemapAdvice = " (rebuild the project with `--force-remap`)";

// "U+" and at least four upper-case hexadecimal digits.
std::string codepoint_text(uint32_t codepoint);

// The error's message and causes joined by ": ".
std::string error_chain(const Error& error);

// Whether the path's metadata (links followed) can be read.
bool metadata_readable(const std::filesystem::path& path);

// Debug form of an optional number: "None" or "Some(<n>)".
std::string optional_number_debug(const std::optional<uint32_t>& value);

// Whether removing the directory entry at `path` stays inside `dir`: the entry's
// folder, with every link resolved, is `dir` (resolved) or lies below it. The
// entry itself is not followed, since removing a link removes only the link.
bool entry_is_inside(const std::filesystem::path& path, const std::filesystem::path& dir);

// The part of a glyph-lock key that names its source image: the text before the
// first "#compose:" or "#retired:", whichever comes first; the whole key when it
// has neither.
std::string glyph_key_source(std::string_view key);

// Reads, parses and validates the registry file into `map`, stopping at the
// first problem. Returns the number of assignments in the file.
Result<size_t> read_registry(const std::filesystem::path& path,
                             std::map<std::string, CodepointRange>& map);

// The registry as it is now, read under the registry lock (waited for as every
// reservation waits for it); empty when there is no registry file. Failures:
// the lock's, and read_registry's.
Result<std::map<std::string, CodepointRange>> current_registry(const DoctorRun& run);

// The project checks of one manifest; they never fail.
void check_project(DoctorRun& run, const std::filesystem::path& manifest);

// Repair actions. The ones returning Status end the run when they fail.
//
// What the doctor says of one kind of lock file: the machine-wide locks or a
// project's build lock.
struct StaleLockTexts {
  std::string_view code;      // the finding's code
  std::string_view detected;  // report mode: + path + kRepairAdvice
  std::string_view removed;   // repaired: + path
  bool failure_ends_run;      // a failed removal ends the run (else: a finding)
};
inline constexpr StaleLockTexts kGlobalLockTexts{
    "stale_global_lock", "stale global lock file detected: ", "removed stale global lock file ",
    true};
inline constexpr StaleLockTexts kProjectLockTexts{
    "stale_project_lock", "stale project build lock detected: ", "removed stale project lock ",
    false};

// Checks the lock file at `lock` (inside `home`) and then each of its
// take-over companions standing beside it (see platform/lock_file.h): each
// one that is stale is reported, or with `repair` taken over as every taker
// does (remove_stale_lock). It goes only while the entry at its path is still
// the one judged stale, exclusively among all takers; a process that took the
// lock over since holds a new file there, which stays, and no finding is made.
// A stale lock that cannot be removed is reported with what kept it, the
// error or the companion in the way while another take-over is at work or was
// cut short there: as a finding, or, where `texts` says so, as the end of the
// run.
Status check_stale_locks(DoctorRun& run, const std::filesystem::path& lock,
                         const std::filesystem::path& home, bool repair,
                         const StaleLockTexts& texts);
// The repair of one lock file judged stale (`judged`, from judge_stale_lock),
// as check_stale_locks makes it.
Status repair_stale_lock(DoctorRun& run, const std::filesystem::path& lock,
                         const LockFileGuard::Identity& judged, const std::filesystem::path& home,
                         const StaleLockTexts& texts);
// The removals of orphan install files, under the install lock `install_lock`
// holds: each removal goes only while the lock is still its own
// (LockFileGuard::still_held); the first that fails ends the run, and what was
// removed before it stays removed.
Status repair_orphan_metadata(DoctorRun& run, const std::vector<std::filesystem::path>& files,
                              const LockFileGuard& install_lock);
Status repair_orphan_ttfs(DoctorRun& run, const std::vector<std::filesystem::path>& files,
                          const LockFileGuard& install_lock);
// The rewrite of a project's glyph lock, under the build lock `build_lock`
// holds: written only while that lock is still its own; a lock taken over
// meanwhile leaves the glyph lock as the build that took it over wrote it,
// and the repair failed.
void repair_glyph_lock(DoctorRun& run, const std::filesystem::path& lock_path,
                       const std::filesystem::path& project_root, const GlyphLockRaw& repaired,
                       const LockFileGuard& build_lock);
void repair_registry_assignment(DoctorRun& run, const std::string& project_id,
                                uint32_t codepoint_start, uint64_t glyph_count,
                                const std::set<uint32_t>& locked);

// The repaired glyph lock's bytes: pretty JSON with two-space indentation, members
// version, project_id, entries, then the other members by name; no final newline.
std::string serialize_repaired_glyph_lock(const GlyphLockRaw& lock);

}  // namespace tallowick::doctor_detail
