// The whole interactive state of one terminal session, and the records it holds.
//
// One TuiApp exists per session. It is built on the start-up worker, moved once
// to the UI thread, and from then on changed only there: by key handlers, by
// the answers of background jobs and by reloads. The drawing code reads it and
// changes nothing but the preview cache. Worker threads never see it; a job gets
// copies of what it needs and answers through its task slot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "font_build/build_driver.h"     // BuildReport
#include "font_build/processed_glyph.h"  // GlyphComposition
#include "install/installed_usage.h"     // InstalledCodepointUsage
#include "platform/file_io.h"            // FileStamp
#include "platform/folder_watch.h"
#include "platform/no_follow_folder.h"
#include "platform/placed_file.h"
#include "project/manifest.h"  // AnimationType, BleedLevel, grayscale options
#include "project/project.h"   // ProjectConfig
#include "term/text_input.h"

namespace tallowick {

using Instant = std::chrono::steady_clock::time_point;

// Writes bytes straight to the session's terminal and flushes them.
using TerminalWriter = std::function<Status(std::string_view)>;

// ---- Enumerations -----------------------------------------------------------

enum class View : uint8_t { Welcome, Glyphs };

enum class WelcomeFocus : uint8_t {
  PanelTabs,
  VerbosePathsToggle,
  ProjectList,
  CreateInput,
  HomeCreateButtons,
  InstallButton,
  DeleteProjectButton,
  InstalledFontList,
};

enum class GlyphsFocus : uint8_t { PanelTabs, InstallButton, List, Preview };

// The control with focus beside the Glyphs preview.
enum class PreviewControl : uint8_t { Threshold, Fps, Invert };

enum class HomeWorkflowStep : uint8_t {
  None,
  Import,
  Tweak,
  GridConfiguration,
  AnimationConfiguration,
};

// What a creation workflow makes. At the animation-configuration step the
// byte holds the animation type instead (0 standard, 1 grid).
enum class HomeWorkflowKind : uint8_t { Glyph, GridGlyph, AnimatedGlyph, AnimatedGridGlyph };

enum class TweakControl : uint8_t {
  GrayToggle,
  GrayOptions,
  Threshold,
  Frames,
  ExportTest,
  Continue,
  Back,
  SkipAll,
};

enum class GridKnob : uint8_t { Rows, Cols, HorizontalBleed, VerticalBleed, Create };

enum class AnimationKnob : uint8_t { Fps, Rows, Cols, HorizontalBleed, VerticalBleed, Create };

// ---- Launch values and small records -----------------------------------------

// Overrides given at launch; every project load of the session passes them
// again. The output folder is never overridden.
struct LaunchOverrides {
  std::optional<std::filesystem::path> input_dir;
  std::optional<std::string> codepoint_start;
  std::optional<uint32_t> glyph_size;
  std::optional<uint8_t> threshold;
  bool operator==(const LaunchOverrides&) const = default;
};

// The project-switch banner.
struct TransientNotice {
  std::string from;
  std::string to;
  Instant shown_at;
};

struct ClipboardNotice {
  Instant copied_at;
  std::string label;
};

struct AnimationPlayback {
  std::string name;
  Instant last_step;
  std::size_t frame = 0;
};

struct GridConfigDraft {
  std::string key;
  uint32_t rows = 0;
  uint32_t cols = 0;
  BleedLevel horizontal_bleed = BleedLevel::Weak;
  BleedLevel vertical_bleed = BleedLevel::Off;
  GridKnob knob = GridKnob::Rows;
  bool operator==(const GridConfigDraft&) const = default;
};

// The animation being configured in the animation pop-up.
struct AnimationSetup {
  std::vector<std::string> frames;
  std::string name;
  std::optional<AnimationImportProcessingOptions> grayscale_processing;
  uint32_t rows = 2;
  uint32_t cols = 2;
  AnimationType animation_type = AnimationType::Standard;
  BleedLevel horizontal_bleed = BleedLevel::Weak;
  BleedLevel vertical_bleed = BleedLevel::Off;
  AnimationKnob field = AnimationKnob::Fps;
  uint8_t fps = 8;
  bool operator==(const AnimationSetup&) const = default;
};

// The animation pop-ups of the Glyphs page.
struct AnimationSetupState {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct ChoosingType {
    AnimationType highlighted = AnimationType::Standard;
    bool operator==(const ChoosingType&) const = default;
  };
  struct ImportingFrames {
    bool operator==(const ImportingFrames&) const = default;
  };
  struct SelectingFrames {
    AnimationType chosen = AnimationType::Standard;
    bool operator==(const SelectingFrames&) const = default;
  };
  struct Configure {
    AnimationSetup setup;
    bool operator==(const Configure&) const = default;
  };
  std::variant<None, ChoosingType, ImportingFrames, SelectingFrames, Configure> state;
  bool operator==(const AnimationSetupState&) const = default;
};

// ---- Lists the screens show ------------------------------------------------------

// One line of the Home project list.
struct HomeProjectEntry {
  std::filesystem::path manifest_path;
  std::string label;
  std::optional<std::string> issue;  // "malformed manifest"
  bool operator==(const HomeProjectEntry&) const = default;
};

// One sample row of an installed font; `detail` is what a copy puts on the
// clipboard.
struct SampleRow {
  std::string label;
  std::string text;
  std::string detail;
  bool operator==(const SampleRow&) const = default;
};

struct InstalledAnimationFrames {
  std::vector<std::string> frames;
  uint8_t fps = 0;
  bool operator==(const InstalledAnimationFrames&) const = default;
};

// What the project that installed a font tells about it.
struct InstalledFontProjectInfo {
  std::vector<SampleRow> sample_rows;
  std::vector<std::string> animation_lines;
  std::vector<InstalledAnimationFrames> animation_frames;
  std::vector<std::string> animation_details;
  bool operator==(const InstalledFontProjectInfo&) const = default;
};

// One installed font on Home. The three animation lists have one element per
// animation, in the same order.
struct InstalledFontEntry {
  std::string file_name;
  std::filesystem::path ttf_path;
  std::vector<SampleRow> sample_rows;
  std::vector<std::string> animation_lines;
  std::vector<InstalledAnimationFrames> animation_frames;
  std::vector<std::string> animation_details;
  bool operator==(const InstalledFontEntry&) const = default;
};

struct AnimationFrameTexts {
  std::string name;
  std::vector<std::string> frames;
  bool operator==(const AnimationFrameTexts&) const = default;
};

struct SampleGlyphInfo {
  char32_t codepoint = 0;
  std::string glyph_name;
  std::string source_file;
  std::optional<uint8_t> threshold;
  bool operator==(const SampleGlyphInfo&) const = default;
};

// One glyph of the open project. The fields up to `height` are those of the
// build's ProcessedGlyph, copied unchanged (the glyph key is `source_file`);
// the last four are the thresholds and invert flags the previews use.
struct GlyphEntry {
  std::filesystem::path source_path;
  std::string source_file;
  std::string source_key;
  std::string glyph_name;
  std::vector<uint8_t> coverage;
  std::string image_fingerprint;
  std::optional<GlyphComposition> composition;
  uint32_t width = 0;
  uint32_t height = 0;
  bool has_threshold_override = false;
  uint8_t threshold = 0;
  bool invert_override = false;
  bool invert = false;
  bool operator==(const GlyphEntry&) const = default;
};

// One row of the Glyphs list; rows refer to glyph entries by index and are
// rebuilt from the state whenever they are needed, never stored.
struct GlyphRow {
  struct Animation {
    std::size_t animation = 0;
    bool operator==(const Animation&) const = default;
  };
  struct Frame {
    std::size_t animation = 0;
    std::size_t frame = 0;
    std::string key;
    std::optional<std::size_t> entry;
    bool operator==(const Frame&) const = default;
  };
  struct Glyph {
    std::size_t entry = 0;
    bool operator==(const Glyph&) const = default;
  };
  struct Composition {
    uint64_t rows = 0;
    uint64_t cols = 0;
    uint64_t emitted_cols = 0;
    std::size_t entry = 0;
    std::string key;
    bool operator==(const Composition&) const = default;
  };
  struct Tile {
    std::size_t entry = 0;
    uint64_t row = 0;
    uint64_t col = 0;
    std::string key;
    bool operator==(const Tile&) const = default;
  };
  std::variant<Animation, Frame, Glyph, Composition, Tile> row;
  bool operator==(const GlyphRow&) const = default;
};

// Which build outputs of the open project exist, and its sample text. The
// outputs are there together or not at all.
struct FontArtifacts {
  std::optional<BuildReport> outputs;
  std::optional<std::string> sample_text;
};

// ---- Preview cache ------------------------------------------------------------

__extension__ typedef unsigned __int128 PreviewModifiedNs;

struct PreviewKey {
  std::optional<PreviewModifiedNs> modified_ns;  // absent before 1970
  std::filesystem::path path;
  uint64_t size_bytes = 0;
  uint32_t glyph_size = 0;
  int16_t brightness = 0;
  int16_t contrast = 0;
  uint16_t gamma_percent = 100;
  bool grayscale = false;
  bool animation_frame = false;
  bool operator==(const PreviewKey&) const = default;
};

// Hashes with a seed drawn when the cache is made.
struct PreviewKeyHash {
  uint64_t seed = 0;
  std::size_t operator()(const PreviewKey& key) const;
};

// Coverage maps of the tweak-step previews. The one member of the state the
// drawing code fills; used only from the UI thread. At most 33 entries: before
// an insertion a cache of more than 32 is emptied.
struct PreviewCache {
  PreviewCache();
  std::unordered_map<PreviewKey, std::vector<uint8_t>, PreviewKeyHash> entries;
};

// ---- Background task slots and their messages ------------------------------------

// One background job kind: an empty slot has no receiver; a busy one holds the
// receiving end of its running job's channel.
template <class Message>
struct TaskSlot {
  std::optional<Receiver<Message>> receiver;
  std::optional<std::filesystem::path> target;
  Instant spinner_since;
  uint8_t spinner_phase = 0;  // 0..3
  bool busy() const { return receiver.has_value(); }
};

struct FontTaskOutcome {
  struct Installed {
    std::filesystem::path installed_ttf;
    std::optional<std::string> sample_text;
    BuildReport build_outputs;
    bool first_install = false;
  };
  struct Done {
    std::string message;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Installed, Done, Failed> outcome;
};

// The project folder a session opened, held open for as long as the session
// keeps that project (see tui/model/open_project.h): its writes go only into
// this very folder, never into another that took its path meanwhile. Shared,
// so that a worker writing for the session checks against the same folder.
struct OpenedProjectFolder {
  std::shared_ptr<const NoFollowFolder> folder;
};

// A project's state as a worker loads it, for the UI thread to take over.
struct LoadedProjectState {
  ProjectConfig config;
  std::vector<GlyphEntry> glyph_entries;
  std::optional<uint64_t> images_signature;
  FontArtifacts font_artifacts;
  std::optional<std::filesystem::path> installed_ttf;
  // Read on the worker with the glyph entries (see TuiApp::glyph_lock_codepoints).
  std::map<std::string, uint32_t> glyph_lock_codepoints;
  // The project folder the state was read from, opened before the read;
  // absent when none could be opened.
  std::optional<OpenedProjectFolder> opened;
};

struct ProjectSwitchState {
  std::filesystem::path manifest_path;
  LoadedProjectState state;
};

struct ProjectSwitchOutcome {
  struct Loaded {
    ProjectSwitchState switched;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Loaded, Failed> outcome;
};

struct AnimationCreated {
  std::string name;
  LoadedProjectState state;
  uint64_t duplicated_frames = 0;
};

struct SourceRescan {
  std::vector<GlyphEntry> glyph_entries;
  std::optional<uint64_t> images_signature;
  // Read on the worker with the glyph entries (see TuiApp::glyph_lock_codepoints).
  std::map<std::string, uint32_t> glyph_lock_codepoints;
};

// What a manifest records of one source key: a glyph's threshold and invert
// overrides, a grid's layout, the animations that play it.
struct SourceRecords {
  std::optional<uint8_t> threshold;
  std::optional<bool> invert;
  std::optional<CompositionDef> composition;
  std::vector<AnimationDef> animations;
  bool operator==(const SourceRecords&) const = default;
};

class FrameUses;

// A file an import placed in the images folder for a creation workflow, which
// the workflow takes back when it is discarded: only while it is still the
// very file placed, and only when no one else has recorded it in the manifest
// since. `own` is what the manifest recorded of its key that is not someone
// else's: what was there before the file was placed (records of an earlier
// file of that name), and the threshold the workflow itself saves for it.
// `project` is the project folder of `manifest_path`, held open since the file
// was placed: the take-back reaches the manifest and the file through it,
// wherever another process has moved that folder since, and never touches the
// project that took its name. Without it (none could be opened) the paths are
// followed as they are.
struct AddedFile {
  std::filesystem::path manifest_path;
  PlacedFile placed;
  SourceRecords own;
  std::shared_ptr<const NoFollowFolder> project;
  bool operator==(const AddedFile&) const = default;
};

// What a create-animation job saved for the animation before it failed, all
// of it the workflow's own: the grids it wrote (frames' and copies'), the
// copies it made of frames whose grid differed (each owning what the manifest
// recorded of its name before it was made) and, when saved, the animation.
struct AnimationWrites {
  std::filesystem::path manifest_path;
  std::vector<std::pair<std::string, CompositionDef>> grids;
  std::vector<AddedFile> copies;
  std::optional<AnimationDef> animation;
  bool operator==(const AnimationWrites&) const = default;
};

struct CreateAnimationOutcome {
  struct Created {
    AnimationCreated created;
  };
  struct Failed {
    std::string text;
    AnimationWrites written = {};
  };
  std::variant<Created, Failed> outcome;
};

struct MediaImportOutcome {
  struct Imported {
    std::vector<std::string> resolved_paths;
    std::vector<std::string> added_paths;
    uint64_t added = 0;
    uint64_t renamed = 0;
    uint64_t already_present = 0;
    uint64_t unsupported = 0;
    uint64_t missing = 0;
    std::optional<SourceRescan> rescan;
    std::string status_text;
    std::filesystem::path images_dir;
    // The files of `added_paths` as they were placed.
    std::vector<AddedFile> placed;
    // Those of the other resolved paths that another session's workflow
    // placed (or took up in turn) and still held as the import took them up,
    // as they are now: the workflow's own to take back once it is the last
    // to let them go.
    std::vector<AddedFile> taken_up;
    // The job's record of the files it placed (see ImportRecord), let go
    // once the session's own record names them, or once they are taken back.
    std::shared_ptr<FrameUses> record;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Imported, Failed> outcome;
};

// The counters of a file import.
struct FileImportSummary {
  std::vector<std::string> resolved_paths;
  std::vector<std::string> added_paths;
  uint64_t added = 0;
  uint64_t renamed = 0;
  uint64_t already_present = 0;
  uint64_t unsupported = 0;
  uint64_t missing = 0;
  bool operator==(const FileImportSummary&) const = default;
};

struct ImportOutcome {
  struct Imported {
    FileImportSummary summary;
    // The files of the summary's `added_paths` as they were placed.
    std::vector<AddedFile> placed;
    // The job's record of them (see ImportRecord), let go once the session's
    // own record names them.
    std::shared_ptr<FrameUses> record;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Imported, Failed> outcome;
};

// Why the last look at the images folder could not count its pictures.
enum class ImagesCountProblem {
  FolderMissing,     // nothing there (the count is 0)
  FolderUnreadable,  // the folder, or a link in it, could not be read
};

// Change notifications on the open project's images folder, which tell the
// main loop when to look at the folder again (tui/model/images_watch.h).
struct ImagesWatch {
  std::filesystem::path dir;           // the folder watched or tried
  std::shared_ptr<FolderWatch> watch;  // absent: not started (or lost)
  bool unavailable = false;            // no notifications for `dir`: timed looks
  // Set while the looks at `dir` cannot count it; Home says so in place of a
  // number, and `dir` is looked at every time until it can be counted.
  std::optional<ImagesCountProblem> problem;
};

// ---- The state -----------------------------------------------------------------

struct TuiApp {
  // Open project and its folders.
  std::optional<std::filesystem::path> active_manifest;
  std::filesystem::path manifest_path;
  std::filesystem::path project_root;
  ProjectConfig config;
  // The manifest's stamp when `config` was last read from it (taken before the
  // read) or when this session last wrote it; a Glyphs edit that finds another
  // stamp on disk reloads before it starts. Absent: not known.
  std::optional<FileStamp> manifest_stamp;
  // The folder of the open project as the session opened it; absent while no
  // project is open or when no folder could be opened at its path.
  std::optional<OpenedProjectFolder> opened_project;
  std::filesystem::path workspace_root;
  LaunchOverrides launch_overrides;
  std::optional<std::filesystem::path> pipeline_log_path;
  bool debug_mode = false;

  // Lists shown by the screens.
  std::vector<HomeProjectEntry> projects;
  std::vector<InstalledFontEntry> installed_fonts;
  std::vector<GlyphEntry> glyph_entries;
  // Source key -> code point of the active entries of the project's glyph
  // lock, refreshed wherever glyph_entries is replaced.
  std::map<std::string, uint32_t> glyph_lock_codepoints;
  FontArtifacts font_artifacts;
  std::optional<std::filesystem::path> installed_ttf;
  std::optional<InstalledCodepointUsage> codepoint_usage;
  std::optional<uint64_t> source_count;
  std::optional<uint64_t> images_signature;
  std::optional<Instant> images_scanned_at;
  ImagesWatch images_watch;
  std::vector<std::string> debug_log_lines;

  // Focus, view and selection.
  View view = View::Welcome;
  View tab_cursor = View::Welcome;
  WelcomeFocus welcome_focus = WelcomeFocus::CreateInput;
  GlyphsFocus glyphs_focus = GlyphsFocus::List;
  PreviewControl preview_control = PreviewControl::Threshold;
  bool editing = false;
  bool verbose_paths = false;
  term::TextInput input;
  std::optional<term::TextInput> renaming;
  std::optional<std::string> rename_target;
  std::size_t selected_project = 0;
  std::size_t selected_installed_font = 0;
  std::size_t installed_font_row = 0;
  bool uninstall_selected = false;
  std::size_t selected_row = 0;
  std::set<std::string> expanded_compositions;
  std::set<std::string> expanded_animations;
  bool selecting_for_grid = false;
  std::optional<uint8_t> delete_confirm_selection;  // 0 CANCEL, 1 DELETE
  bool first_install_notice = false;
  bool quit = false;

  // Creation workflow on Home.
  HomeWorkflowStep workflow_step = HomeWorkflowStep::None;
  HomeWorkflowKind workflow_kind = HomeWorkflowKind::Glyph;
  HomeWorkflowKind picker_kind = HomeWorkflowKind::Glyph;
  std::vector<std::string> imported_sources;
  std::vector<std::string> added_files;
  // The files of `added_files` as they were placed: what a discard takes back.
  std::vector<AddedFile> placed_files;
  // Those files as the other sessions on the project see them while the
  // workflow holds them (see tui/model/placed_files.h); none when none is.
  std::shared_ptr<FrameUses> frame_uses;
  std::vector<std::string> reviewed_sources;
  uint64_t imported_count = 0;
  std::size_t preview_index = 0;
  std::size_t preview_frame = 0;
  std::optional<std::string> grid_source;
  std::optional<std::string> workflow_hint;
  std::optional<std::string> workflow_error;
  std::optional<std::filesystem::path> last_export_path;
  uint16_t export_count = 5;
  uint8_t tweak_threshold = 64;
  bool tweak_grayscale = true;
  int16_t tweak_brightness = 0;
  int16_t tweak_contrast = 0;
  uint16_t tweak_gamma_percent = 100;
  uint8_t grayscale_knob = 3;  // 3: editor closed; else 0 brightness, 1 contrast, 2 gamma
  AnimationGrayscaleOptions grayscale_undo;
  AnimationGrayscaleOptions grayscale_scratch;
  TweakControl tweak_focus = TweakControl::Continue;
  std::vector<std::string> animation_frames;
  std::set<std::string> animation_frame_set;
  std::set<std::string> imported_frame_set;
  bool selecting_frames = false;
  bool media_import_cancelled = false;
  AnimationSetupState animation_setup;
  std::optional<GridConfigDraft> grid_config;
  std::optional<std::string> paste_buffer;
  // A worker the system refused to start while a queued drop was taken up
  // after an import: the main loop ends the session with it.
  std::optional<Error> refused_worker;

  // Background tasks.
  TaskSlot<FontTaskOutcome> install_task;
  TaskSlot<ProjectSwitchOutcome> project_switch_task;
  TaskSlot<MediaImportOutcome> media_import_task;
  TaskSlot<ImportOutcome> file_import_task;
  TaskSlot<CreateAnimationOutcome> create_animation_task;

  // Status, notices and playback.
  std::optional<std::string> status;
  // The keys held back, in order, from a key of the Glyphs page whose edit
  // found the manifest's lock held by another process: the main loop tries
  // them again on each pass, so drawing and reading keys never wait for it.
  std::deque<term::KeyEvent> keys_waiting_for_manifest;
  std::optional<TransientNotice> notice;
  std::optional<ClipboardNotice> clipboard_notice;
  std::optional<AnimationPlayback> animation_playback;
  Instant started_at;
  mutable PreviewCache preview_cache;
  // The session's terminal, for bytes sent outside a frame (the clipboard's
  // OSC 52 sequence). Set by the session; empty when there is none.
  TerminalWriter terminal_writer;
};

// A dialog is open (the delete confirmation or the first-install guidance):
// it is drawn above every page and takes every key, so nothing may change the
// page under it.
inline bool dialog_open(const TuiApp& app) {
  return app.delete_confirm_selection.has_value() || app.first_install_notice;
}

}  // namespace tallowick
