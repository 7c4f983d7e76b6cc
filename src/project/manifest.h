// The project manifest `tallowick.toml`: its records, reading and writing.
//
// Reading enforces the types of the file only; what the values mean (positive
// grid sizes, frame rates, the code-point text, a missing project id) is checked
// and normalised by load_project. Maps are ordered by the UTF-8 bytes of their
// keys. A source key is a path relative to the input folder with '/' separators.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "platform/advisory_lock.h"
#include "platform/atomic_write.h"
#include "project/project_hold.h"

namespace tallowick {

enum class AnimationType { Standard, Grid };
enum class BleedLevel { Off, Weak, Strong };

// The manifest texts: "standard", "grid".
std::string_view animation_type_text(AnimationType type);
// The texts shown to people: "Standard", "Grid".
std::string_view animation_type_display_text(AnimationType type);
// Exactly "standard" or "grid" (letter case counts).
std::optional<AnimationType> parse_animation_type(std::string_view text);

// "off", "weak", "strong".
std::string_view bleed_level_text(BleedLevel level);
// Exactly one of "off", "weak", "strong" (letter case counts).
std::optional<BleedLevel> parse_bleed_level(std::string_view text);

struct AnimationGrayscaleOptions {
  int16_t brightness = 0;
  int16_t contrast = 0;
  uint16_t gamma_percent = 100;
  bool operator==(const AnimationGrayscaleOptions&) const = default;
};

struct AnimationImportProcessingOptions {
  bool grayscale_enabled = false;
  AnimationGrayscaleOptions grayscale;
  bool operator==(const AnimationImportProcessingOptions&) const = default;
};

// The grid layout of one source.
struct CompositionDef {
  uint64_t rows = 0;
  uint64_t cols = 0;
  BleedLevel horizontal_bleed = BleedLevel::Weak;
  BleedLevel vertical_bleed = BleedLevel::Off;
  bool operator==(const CompositionDef&) const = default;
};

struct AnimationDef {
  std::string name;
  AnimationType type = AnimationType::Standard;
  uint8_t fps = 0;
  std::vector<std::string> frames;  // source keys in playing order
  // Grid animations only; absent and present are told apart.
  std::optional<uint64_t> rows;
  std::optional<uint64_t> cols;
  std::optional<BleedLevel> horizontal_bleed;
  std::optional<BleedLevel> vertical_bleed;
  std::optional<AnimationImportProcessingOptions> grayscale_processing;
  bool operator==(const AnimationDef&) const = default;
};

struct Manifest {
  std::string input_dir;
  std::string out_dir;
  std::string font_name;
  uint32_t glyph_size = 0;
  uint8_t threshold = 0;
  std::string codepoint_start;
  std::optional<std::string> project_id;
  std::map<std::string, uint8_t> threshold_overrides;
  std::map<std::string, bool> invert_overrides;
  std::map<std::string, CompositionDef> compositions;
  std::vector<AnimationDef> animations;
  bool operator==(const Manifest&) const = default;
};

// Reads and maps the file. Fails with "failed to read <path>" (the system's
// error, or the place of invalid UTF-8) or "failed to parse <path>" over the
// reader's error, which shows the line and column where they are known. For a
// manifest of a project held, the form below that takes its lock.
Result<Manifest> load_manifest(const std::filesystem::path& path);

// Maps TOML text onto a Manifest; the error is the reader's alone (no path).
// load_manifest is this plus reading the file.
Result<Manifest> parse_manifest(std::string_view text);

// The pretty TOML text of the manifest: plain root keys first, then the tables;
// empty maps and lists are left out. Fails only for what TOML cannot hold (a
// grid size above the signed 64-bit range, text that is not UTF-8).
Result<std::string> serialize_manifest(const Manifest& manifest);

// Writes the manifest's text to `path` through a temporary file in the same
// folder and a rename, so the file is always either the old or the new text.
// Fails with "failed to serialize manifest" or "failed to write <path>".
// `before_naming` (a lock holder asking whether its lock is still its own) is
// checked right before the new text takes the name; its failure is the
// save's, as it stands (see BeforeRename).
Status save_manifest(const std::filesystem::path& path, const Manifest& manifest,
                     const BeforeRename& before_naming = {});

// The lock file beside a manifest: ".tallowick-manifest.lock" in its folder.
std::filesystem::path manifest_lock_path(const std::filesystem::path& manifest_path);

// The manifest's lock and the hold on its project that comes before it.
struct ManifestLock {
  ProjectWorkHold hold;
  AdvisoryLock lock;
  std::filesystem::path manifest_path;  // as named to lock_manifest, for texts
};

// The manifest of the project held by `lock`, read (load_manifest's failures)
// or saved (save_manifest's) in the very folder held, wherever it stands now:
// once another process has moved the project away and put another at its
// name, this still reads and writes the project the edit began with. The save
// goes only while the project's hold (ProjectWorkHold::still_held) and the
// lock are still this process's, checked once the new manifest is whole under
// its temporary name, right before it takes the manifest's: a hold lost
// meanwhile fails as still_held says, a lock lost as AdvisoryLock::still_held
// says (label "manifest"), and nothing is written (the temporary file goes).
Result<Manifest> load_manifest(const ManifestLock& lock);
Status save_manifest(const ManifestLock& lock, const Manifest& manifest);
// Whether the project's hold and the manifest's lock are both still this
// process's, with the failures save_manifest gives when they are not: what a
// writer checks right before each write its manifest lock guards.
Status still_held(const ManifestLock& lock);

// Holds the manifest's project for a "manifest edit" (see project_hold.h: a
// deletion or a rename under way is waited for, a project gone fails), then
// takes the manifest's advisory lock (label "manifest"), whose files are made
// only in the folder held: the kernel's lock and the lock file beside it (see
// AdvisoryLock), so that processes granted kernel locks and processes refused
// them keep each other off alike. Every read-modify-write of a manifest holds
// both from the load to the save, so that edits made at the same time
// (several commands, the terminal UI) are applied one after the other and
// none is lost, and none writes into a project being deleted or renamed.
// Readers that do not write need not take it.
//
// While a ManifestLockWithoutWaiting lives on the calling thread, the manifest's
// lock is not waited for: a lock another process holds fails at once with
// "waiting for manifest lock: " + the lock's path, and the scope records it.
Result<ManifestLock> lock_manifest(const std::filesystem::path& manifest_path);
// lock_manifest for work that holds the project already: the manifest's lock
// taken in the folder `hold` holds, which the lock keeps.
Result<ManifestLock> lock_manifest(ProjectWorkHold hold,
                                   const std::filesystem::path& manifest_path);

// For a loop that must go on drawing and reading keys (the terminal UI): on
// this thread, while it lives, lock_manifest only takes a lock that is free
// now; found_held() then tells whether an edit met one that another process
// holds, so the caller keeps that edit and tries it again later. Scopes nest.
class ManifestLockWithoutWaiting {
 public:
  ManifestLockWithoutWaiting();
  ~ManifestLockWithoutWaiting();
  ManifestLockWithoutWaiting(const ManifestLockWithoutWaiting&) = delete;
  ManifestLockWithoutWaiting& operator=(const ManifestLockWithoutWaiting&) = delete;

  bool found_held() const { return found_held_; }

 private:
  friend Result<ManifestLock> lock_manifest(ProjectWorkHold hold,
                                            const std::filesystem::path& manifest_path);
  ManifestLockWithoutWaiting* outer_;
  bool found_held_ = false;
};

// Loads the manifest, applies `edit` (Manifest& -> Result<T>) and saves the
// manifest when the edit succeeds, all under the manifest's lock; returns the
// edit's result. A failed edit saves nothing.
template <class Edit>
auto edit_manifest(const std::filesystem::path& manifest_path, Edit&& edit)
    -> std::invoke_result_t<Edit, Manifest&> {
  const ManifestLock lock = TRY(lock_manifest(manifest_path));
  Manifest manifest = TRY(load_manifest(lock));
  auto result = edit(manifest);
  if (!result) return result;
  TRY(save_manifest(lock, manifest));
  return result;
}

}  // namespace tallowick
