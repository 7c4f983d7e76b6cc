/*
 * Turns source images into glyph records, one square glyph for a plain image or one glyph per tile
 * for a grid. Every source is first planned (key, fit, grid), and two sources with one key end the
 * call before anything is rendered. Rendering then runs on several threads, and naming and
 * appending follow on the calling thread in source order. With pipeline debugging on, each source
 * instead goes through rendering and naming before the next begins, so its events stay together.
 * Both routes hand out names in the same order from one shared set of used names, so they name the
 * glyphs alike.
 */
#include "font_build/source_processing.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <new>
#include <set>

#include "base/text.h"
#include "font_build/compose.h"
#include "font_build/parallel.h"
#include "media/media_files.h"
#include "project/error_contexts.h"
#include "project/pipeline_debug.h"

namespace tallowick {
namespace {

constexpr std::string_view kComposeMarker = "#compose:";

// What the animations ask of the sources, gathered once so that planning a source takes only set
// lookups.
struct FrameKeys {
  std::set<std::string> standard_frames;  // frames of standard animations, no tile keys
  std::set<std::string> frame_sources;    // every frame, cut before "#compose:"
};

FrameKeys frame_keys(const ProjectConfig& project) {
  FrameKeys keys;
  for (const AnimationDef& animation : project.animations) {
    for (const std::string& frame : animation.frames) {
      const size_t marker = frame.find(kComposeMarker);
      // A frame with the marker shows a tile, so it gives no reason to make a glyph of the whole
      // image.
      if (animation.type == AnimationType::Standard && marker == std::string::npos) {
        keys.standard_frames.insert(frame);
      }
      // "a.png#compose:x" gives "a.png". Without a marker the position is npos, and substr then
      // takes the whole text.
      keys.frame_sources.insert(frame.substr(0, marker));
    }
  }
  return keys;
}

// What rendering one source produced, before any name is handed out.
struct RenderedSource {
  std::string key;
  FitMode fit = FitMode::TrimContent;
  const CompositionDef* composition = nullptr;
  bool extra_standard = false;
  // Set whenever the plan has no composition or asks for the extra glyph; append_rendered
  // dereferences it under those same conditions without checking.
  std::optional<BuildGlyphRender> standard;  // the standard glyph, or the extra one
  std::vector<GridTile> tiles;
};

// Decisions made for one source before rendering starts. Nothing changes them afterwards, so the
// rendering threads read them without a lock.
struct SourcePlan {
  std::string key;
  FitMode fit = FitMode::TrimContent;
  // Points into the project's compositions, so the project must outlive the plan and keep that map
  // unchanged.
  const CompositionDef* composition = nullptr;
  bool extra_standard = false;
};

SourcePlan plan_source(const std::filesystem::path& path, const ProjectConfig& project,
                       const FrameKeys& keys) {
  SourcePlan plan;
  plan.key = source_key_for_path(path, project.input_dir);
  // A source counts as a frame even when an animation uses only one of its tiles. The fit chosen
  // here goes for the tiles and the extra standard glyph alike.
  plan.fit = keys.frame_sources.contains(plan.key) ? FitMode::PreserveFrame : FitMode::TrimContent;
  const auto it = project.compositions.find(plan.key);
  if (it != project.compositions.end()) {
    plan.composition = &it->second;
    // Looked up only for a grid source: any other source gets its standard glyph anyway.
    plan.extra_standard = keys.standard_frames.contains(plan.key);
  }
  return plan;
}

// `glyph_size` must be the size `render` was made at, since width and height are taken from it and
// not from the render. A given name is still made unique against `used`.
void append_standard(std::vector<ProcessedGlyph>& glyphs, const std::filesystem::path& path,
                     std::string_view key, uint32_t glyph_size, UsedNames& used,
                     std::optional<std::string_view> name, BuildGlyphRender render) {
  ProcessedGlyph glyph;
  glyph.source_path = path;
  glyph.source_file = std::string(key);
  glyph.source_key = std::string(key);
  glyph.glyph_name = name ? unique_glyph_name(*name, used) : glyph_name_from_path(path, used);
  glyph.coverage = std::move(render.coverage.data);
  glyph.image_fingerprint = std::move(render.fingerprint);
  glyph.width = glyph_size;
  glyph.height = glyph_size;
  glyphs.push_back(std::move(glyph));
}

// The tile glyphs of a grid source; returns the stem reserved for the source.
std::string append_tiles(std::vector<ProcessedGlyph>& glyphs, const std::filesystem::path& path,
                         std::string_view key, const CompositionDef& composition,
                         std::vector<GridTile> tiles, UsedNames& used) {
  const std::string stem = glyph_name_from_path(path, used);
  for (GridTile& tile : tiles) {
    ProcessedGlyph glyph;
    glyph.source_path = path;
    // Tiles share one source key, so the grid size and the position go into the key that tells
    // them apart.
    glyph.source_file = grid_tile_key(key, tile.rows, tile.cols, tile.row, tile.col);
    glyph.source_key = std::string(key);
    // Positions count from 0 but names count from 1: stem "cat", row 0, column 2 asks for
    // "cat_r1_c3".
    glyph.glyph_name =
        unique_glyph_name(fmt::format("{}_r{}_c{}", stem, tile.row + 1, tile.col + 1), used);
    glyph.coverage = std::move(tile.coverage);
    glyph.image_fingerprint = std::move(tile.image_fingerprint);
    glyph.composition = GlyphComposition{tile.rows,
                                         tile.cols,
                                         tile.row,
                                         tile.col,
                                         composition.horizontal_bleed,
                                         composition.vertical_bleed};
    glyph.width = tile.width;
    glyph.height = tile.height;
    glyphs.push_back(std::move(glyph));
  }
  return stem;
}

// Takes neither the glyph list nor the used names, which is what lets several sources render at
// once.
Result<RenderedSource> render_source(const std::filesystem::path& path, const SourcePlan& plan,
                                     uint32_t glyph_size) {
  RenderedSource out;
  if (!plan.composition) {
    out.standard = TRY(render_build_glyph(path, glyph_size, glyph_size, plan.key, plan.fit));
    return out;
  }
  out.tiles = TRY(split_grid_tiles(path, plan.key, plan.composition->rows, plan.composition->cols,
                                   glyph_size, plan.fit));
  if (plan.extra_standard) {
    out.standard = TRY(render_build_glyph(path, glyph_size, glyph_size, plan.key, plan.fit));
  }
  return out;
}

// Changes `glyphs` and `used` without a lock, so it must run on one thread and in source order.
// `plan` must be the one `rendered` was made from.
void append_rendered(std::vector<ProcessedGlyph>& glyphs, const std::filesystem::path& path,
                     const SourcePlan& plan, RenderedSource rendered, uint32_t glyph_size,
                     UsedNames& used) {
  if (!plan.composition) {
    append_standard(glyphs, path, plan.key, glyph_size, used, std::nullopt,
                    std::move(*rendered.standard));
    return;
  }
  const std::string stem =
      append_tiles(glyphs, path, plan.key, *plan.composition, std::move(rendered.tiles), used);
  if (plan.extra_standard) {
    append_standard(glyphs, path, plan.key, glyph_size, used, stem + "_standard",
                    std::move(*rendered.standard));
  }
}

// The source `path` as the debug log names it: below `shown_input_dir` in
// place of `input_dir` when one is given and the path lies below it.
std::filesystem::path shown_path(const std::filesystem::path& path,
                                 const std::filesystem::path& input_dir,
                                 const std::filesystem::path& shown_input_dir) {
  if (shown_input_dir.empty()) return path;
  // Compares the path texts only. With input folder "/p/in" shown as "in", "/p/in/a/b.png" becomes
  // "a/b.png" here and "in/a/b.png" below.
  const std::filesystem::path below = path.lexically_relative(input_dir);
  // Empty means that no relative path exists, as between an absolute and a relative one; a leading
  // ".." means the source lies outside the input folder.
  if (below.empty() || *below.begin() == "..") return path;
  return below == "." ? shown_input_dir : shown_input_dir / below;
}

// One source, one step after the other, with the pipeline debug events in order.
Status process_source_logged(std::vector<ProcessedGlyph>& glyphs, const std::filesystem::path& path,
                             const std::filesystem::path& shown, const SourcePlan& plan,
                             uint32_t glyph_size, UsedNames& used) {
  // A failure returns before source.done is logged, so a begin without its done marks the source
  // that failed.
  debug_event("source.begin", fmt::format("source={} path={}", plan.key, shown.string()));
  if (!plan.composition) {
    debug_event("source.standard", "source=" + plan.key);
    TRY(push_standard_glyph(glyphs, path, plan.key, glyph_size, used, std::nullopt, plan.fit));
    debug_event("source.done", fmt::format("source={} mode=standard", plan.key));
    return {};
  }
  debug_event("source.compose", fmt::format("source={} rows={} cols={}", plan.key,
                                            plan.composition->rows, plan.composition->cols));
  std::vector<GridTile> tiles = TRY(split_grid_tiles(path, plan.key, plan.composition->rows,
                                                     plan.composition->cols, glyph_size, plan.fit));
  const std::string stem =
      append_tiles(glyphs, path, plan.key, *plan.composition, std::move(tiles), used);
  if (plan.extra_standard) {
    debug_event("source.standard-extra", "source=" + plan.key);
    TRY(push_standard_glyph(glyphs, path, plan.key, glyph_size, used, stem + "_standard",
                            plan.fit));
  }
  debug_event("source.done", fmt::format("source={} mode=compose", plan.key));
  return {};
}

}  // namespace

// "in/sub/a.png" with input folder "in/" gives "sub/a.png"; a source outside the folder keeps its
// whole path as key. Nothing is resolved on disk, so "./in/a.png" does not count as below "in".
std::string source_key_for_path(const std::filesystem::path& source,
                                const std::filesystem::path& input_dir) {
  // Component-wise, ignoring the empty component a trailing separator makes.
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::filesystem::path> out;
    for (const auto& part : p) {
      if (!part.empty()) out.push_back(part);
    }
    return out;
  };
  const auto from = components(source);
  const auto base = components(input_dir);
  std::string raw;
  // The size test must come first, because std::equal reads as many parts of `from` as `base` has.
  // Being strict, it also keeps a source equal to the folder from getting an empty key.
  if (from.size() > base.size() && std::equal(base.begin(), base.end(), from.begin())) {
    for (size_t i = base.size(); i < from.size(); ++i) {
      if (!raw.empty()) raw += '/';
      raw += from[i].string();
    }
  } else {
    raw = source.string();
  }
  std::string key = lossy_utf8(raw);
  // Keys use "/" on every platform. Where a file name may itself hold a backslash, two files can
  // end up with one key, which process_sources refuses.
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

Status push_standard_glyph(std::vector<ProcessedGlyph>& glyphs,
                           const std::filesystem::path& source_path, std::string_view source_key,
                           uint32_t glyph_size, UsedNames& used,
                           std::optional<std::string_view> name, FitMode fit) {
  // Rendered before anything is named, so a failure takes no name and adds no glyph.
  BuildGlyphRender render =
      TRY(render_build_glyph(source_path, glyph_size, glyph_size, source_key, fit));
  append_standard(glyphs, source_path, source_key, glyph_size, used, name, std::move(render));
  return {};
}

Result<std::vector<ProcessedGlyph>> process_sources(std::span<const std::filesystem::path> sources,
                                                    const ProjectConfig& project,
                                                    const std::filesystem::path& shown_input_dir) {
  const FrameKeys keys = frame_keys(project);
  std::vector<SourcePlan> plans;
  plans.reserve(sources.size());
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < sources.size(); ++i) {
    plans.push_back(plan_source(sources[i], project, keys));
    // emplace leaves an existing entry alone, so on a duplicate `it` still holds the index of the
    // first source with that key, and the message can name both.
    const auto [it, inserted] = seen.emplace(plans.back().key, i);
    if (!inserted) {
      // Two files under one key would share one lock entry and one code point.
      return fail(fmt::format("sources {} and {} have the same source key {}",
                              sources[it->second].string(), sources[i].string(), it->first));
    }
  }

  std::vector<ProcessedGlyph> glyphs;
  UsedNames used;
  if (pipeline_debug_enabled()) {
    for (size_t i = 0; i < sources.size(); ++i) {
      TRY(process_source_logged(glyphs, sources[i],
                                shown_path(sources[i], project.input_dir, shown_input_dir),
                                plans[i], project.glyph_size, used));
    }
    return glyphs;
  }
  // Rendering is independent per source; naming depends on the order, so it
  // follows sequentially once every source has rendered.
  std::vector<RenderedSource> rendered(sources.size());
  // Each call writes only the slot of its own index in a vector already at full size, so the
  // threads need no lock.
  auto render = [&](size_t i) -> Status {
    // An exception that escaped would also become this item's failure, but without the name of the
    // image that ran out of memory.
    try {
      rendered[i] = TRY(render_source(sources[i], plans[i], project.glyph_size));
    } catch (const std::bad_alloc&) {
      return fail(context_failed_to_decode_image(Error("out of memory"), sources[i]));
    }
    return {};
  };
  // Returns only once no thread is inside an item, so the locals that `render` refers to stay
  // valid. Of several failures it reports the one of the earliest source, before any glyph is
  // named.
  TRY(parallel_for_each_index(sources.size(), render));
  for (size_t i = 0; i < sources.size(); ++i) {
    append_rendered(glyphs, sources[i], plans[i], std::move(rendered[i]), project.glyph_size, used);
  }
  return glyphs;
}

}  // namespace tallowick
