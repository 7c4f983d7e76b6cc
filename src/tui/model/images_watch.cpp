#include "tui/model/images_watch.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/siphash.h"
#include "font_build/source_processing.h"
#include "platform/file_facts.h"
#include "platform/folder_watch.h"
#include "project/source_images.h"
#include "tui/model/glyphs.h"
#include "tui/model/open_project.h"
#include "tui/model/project_state.h"

namespace tallowick {
namespace fs = std::filesystem;
namespace {

bool metadata_readable(const fs::path& dir) { return file_facts(dir).has_value(); }

// Whether the folder may have changed since the last look. With notifications
// only when they say so (or were lost); without them, at every look. A watch is
// started at the first look at a folder, and again after one was lost; that
// look rescans, covering whatever changed before the watch was in place.
// `dir` is the project's images folder, `reached` the same folder as it is
// looked at.
bool images_may_have_changed(ImagesWatch& images, const fs::path& dir, const fs::path& reached) {
  if (images.dir != dir) {
    images = ImagesWatch{};
    images.dir = dir;
  }
  if (images.watch) {
    switch (images.watch->poll()) {
      case FolderWatch::News::None:
        // A folder that could not be counted is looked at until it can be:
        // what mends it (a permission given back) need not be seen by the
        // notifications.
        return images.problem.has_value();
      case FolderWatch::News::Changed:
        return true;
      case FolderWatch::News::Lost:
        images.watch.reset();
        return true;
    }
  }
  if (images.unavailable) return true;
  if (std::optional<FolderWatch> started = FolderWatch::start(reached)) {
    images.watch = std::make_shared<FolderWatch>(std::move(*started));
  } else if (metadata_readable(reached)) {
    // The folder is there, but notifications are not to be had for it.
    images.unavailable = true;
  }
  return true;
}

bool any_task_busy(const TuiApp& app) {
  return app.install_task.busy() || app.project_switch_task.busy() ||
         app.media_import_task.busy() || app.file_import_task.busy() ||
         app.create_animation_task.busy();
}

}  // namespace

Result<uint64_t> images_dir_signature(const fs::path& dir, SourceWalk mode) {
  if (!metadata_readable(dir)) return 0;
  SipHasher13 hasher;
  TRY(walk_source_images(
      dir,
      [&](const fs::path& path, const FileFacts& facts) {
        // Below the folder, so the folder gives the same signature however it
        // is reached (by the project's path, or through the folder a session
        // holds open).
        const fs::path below = path.lexically_relative(dir);
        const std::string& text = below.native();
        // The length first, so that no path runs into the numbers after it.
        hasher.update_u64(text.size());
        hasher.update(text);
        hasher.update_u64(facts.size_bytes);
        // Nanoseconds since 1970 as an unsigned 128-bit number, low half first.
        unsigned __int128 nanos = 0;
        if (facts.modified_seconds >= 0) {
          nanos = static_cast<unsigned __int128>(facts.modified_seconds) * 1'000'000'000u +
                  facts.modified_nanos;
        }
        hasher.update_u64(static_cast<uint64_t>(nanos));
        hasher.update_u64(static_cast<uint64_t>(nanos >> 64));
      },
      mode));
  return hasher.finish();
}

Result<uint64_t> count_source_images(const fs::path& dir, SourceWalk mode) {
  if (!metadata_readable(dir)) return 0;
  uint64_t count = 0;
  TRY(walk_source_images(
      dir, [&](const fs::path&, const FileFacts&) { ++count; }, mode));
  return count;
}

void sort_source_paths(std::vector<fs::path>& paths) {
  // path::compare goes component by component, each compared as bytes.
  std::stable_sort(paths.begin(), paths.end(),
                   [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
}

Result<SourceRescan> scan_and_compose_sources(const ProjectConfig& config) {
  return scan_and_compose_held_sources(config, {});
}

Result<SourceRescan> scan_and_compose_held_sources(const ProjectConfig& config,
                                                   const fs::path& shown_input_dir) {
  std::vector<fs::path> sources;
  TRY(walk_source_images(config.input_dir,
                         [&](const fs::path& path, const FileFacts&) { sources.push_back(path); }));
  sort_source_paths(sources);
  std::vector<ProcessedGlyph> glyphs = TRY(process_sources(sources, config, shown_input_dir));
  SourceRescan rescan;
  rescan.glyph_entries = collect_scanned_glyph_entries(std::move(glyphs), config);
  rescan.images_signature = TRY(images_dir_signature(config.input_dir));
  rescan.glyph_lock_codepoints = read_glyph_lock_codepoints(config);
  return rescan;
}

void check_images_folder(TuiApp& app, Instant now) {
  if (!app.active_manifest) {
    app.source_count.reset();
    app.images_signature.reset();
    app.images_scanned_at = now;
    app.images_watch = ImagesWatch{};
    return;
  }
  if (any_task_busy(app)) return;
  if (app.images_scanned_at && now - *app.images_scanned_at < kImagesCheckInterval) return;
  app.images_scanned_at = now;
  // The folder of the project the session opened, wherever it stands now: a
  // project put at the name meanwhile is not counted.
  const fs::path dir = reach_in_opened_project(app, app.config.input_dir);
  ImagesWatch& images = app.images_watch;
  if (!images_may_have_changed(images, app.config.input_dir, dir)) return;
  // Home says so, and the first look that can walk the folder again, finding
  // no signature stored, counts afresh.
  const auto cannot_count = [&] {
    images.problem = ImagesCountProblem::FolderUnreadable;
    app.images_signature.reset();
  };
  const bool present = metadata_readable(dir);
  // Home counts what it can reach: a link loop or a folder that may not be
  // opened, which fail a build, are passed over here.
  const Result<uint64_t> signature = images_dir_signature(dir, SourceWalk::PassOver);
  if (!signature) return cannot_count();
  images.problem = present ? std::nullopt : std::optional(ImagesCountProblem::FolderMissing);
  if (app.images_signature == *signature) return;
  app.images_signature = *signature;
  const Result<uint64_t> count = count_source_images(dir, SourceWalk::PassOver);
  if (!count) return cannot_count();
  app.source_count = *count;
}

std::optional<ImagesCountProblem> images_count_problem(const TuiApp& app) {
  if (!app.active_manifest || app.images_watch.dir != app.config.input_dir) return std::nullopt;
  return app.images_watch.problem;
}

}  // namespace tallowick
