#include "font_build/build_driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "font_build/bdf_writer.h"
#include "font_build/build_lock.h"
#include "font_build/glyph_lock.h"
#include "font_build/glyph_naming.h"
#include "font_build/glyph_outputs.h"
#include "font_build/output_staging.h"
#include "font_build/parallel.h"
#include "font_build/project_activity.h"
#include "font_build/source_processing.h"
#include "font_build/truetype_writer.h"
#include "install/install_paths.h"
#include "install/range_reservation.h"
#include "media/media_files.h"
#include "platform/atomic_write.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "project/aside_folders.h"
#include "project/codepoint.h"
#include "project/discovery.h"
#include "project/error_contexts.h"
#include "project/held_path_texts.h"
#include "project/manifest.h"
#include "project/pipeline_debug.h"
#include "project/source_images.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

Status check_codepoint_start(uint32_t start, uint64_t count) {
  if (start > 0x10FFFF || (start >= 0xD800 && start <= 0xDFFF)) {
    return fail("codepoint_start is not a valid Unicode scalar value: " + format_codepoint(start));
  }
  if (count - 1 > UINT32_MAX) return fail("glyph count is too large to assign Unicode codepoints");
  const uint64_t end = static_cast<uint64_t>(start) + (count - 1);
  if (end > UINT32_MAX) return fail(codepoint_range_overflow_error(start, count));
  if (end > 0x10FFFF) {
    return fail(
        fmt::format("codepoint range exceeds Unicode limit: start {}, glyph_count {}, max U+10FFFF",
                    format_codepoint(start), count));
  }
  if (start <= 0xDFFF && end >= 0xD800) {
    return fail(
        fmt::format("codepoint range intersects UTF-16 surrogate range (U+D800..U+DFFF): "
                    "start {}, end {}",
                    format_codepoint(start), format_codepoint(static_cast<uint32_t>(end))));
  }
  return {};
}

struct Assignment {
  GlyphLockFile lock;
  std::vector<uint32_t> codepoints;  // one per glyph
  std::set<uint32_t> kept;           // every code point of the glyph lock
};

// A reservation's failure as the build without a remap reports it in place of
// the remap advice: a time-out waiting for the registry lock held by another
// process says that the registry is busy and the build may be run again
// (nothing is wrong with the project's code points); anything else as it is,
// a time-out that names the entry in the way (no process holds the lock) too.
Error reservation_failure(Error error) {
  if (error.kind() != ErrorKind::LockTimeout || !error.causes().empty()) return error;
  return std::move(error).context(
      "the Unicode registry is busy (another tallowick process holds its lock); run the build "
      "again once that process is done");
}

// The source keys of the pictures in `input_dir` now that are not among
// `listed` (the build's own listing).
std::set<std::string> pictures_arrived(const std::vector<fs::path>& listed,
                                       const fs::path& input_dir) {
  std::set<std::string> arrived;
  const Result<std::vector<fs::path>> now = collect_source_images(input_dir);
  if (!now) return arrived;
  for (const fs::path& picture : *now) arrived.insert(source_key_for_path(picture, input_dir));
  for (const fs::path& picture : listed) arrived.erase(source_key_for_path(picture, input_dir));
  return arrived;
}

// Steps run under the build lock: read the glyph lock (in the project folder
// held, when there is one), reserve the range, assign code points. An entry
// of a picture `arrived` (one the build did not list) keeps the state it had:
// the picture is in the project, only not in this build.
Result<Assignment> assign_under_lock(const ProjectConfig& project,
                                     const std::vector<ProcessedGlyph>& glyphs, bool force_remap,
                                     const NoFollowFolder* project_folder,
                                     const std::set<std::string>& arrived) {
  LoadedGlyphLock loaded = TRY(load_glyph_lock(project.root, project, force_remap, project_folder));
  std::set<std::string> active_before;
  for (const auto& [key, entry] : loaded.entries) {
    if (entry.active) active_before.insert(key);
  }
  GlyphSequences sequences = TRY(build_glyph_sequences(glyphs, loaded.entries));
  uint64_t requested = 0;
  if (__builtin_add_overflow(sequences.needed, loaded.used.size(), &requested)) {
    return fail("glyph count is too large to allocate codepoints");
  }
  auto reserved = reserve_unicode_range(std::nullopt, project.project_id, project.codepoint_start,
                                        requested, loaded.used);
  if (!reserved) {
    Error first = std::move(reserved).error();
    // A remap asked for has nothing to advise: its failure is the build's.
    if (force_remap) return fail(std::move(first));
    // Only a range conflict is met by remapping: a registry busy with another
    // process, a stop, an unreadable registry or a failed write are told as
    // what they are.
    if (first.kind() != ErrorKind::RangeUnavailable) {
      return fail(reservation_failure(std::move(first)));
    }
    // A code point the glyph lock holds is already in fonts the user has
    // installed and in text they have written: only the user may move it, so
    // a range hemmed in by its neighbours is refused rather than remapped.
    if (!is_cannot_reserve_error(first) || !loaded.used.empty()) {
      return fail(std::move(first).context(
          "if this conflict is intentional, rerun with `--force-remap` to rebuild glyph mappings "
          "in a fresh owned range"));
    }
    // Nothing is locked, so nothing can move: one more try from scratch.
    loaded.entries.clear();
    sequences = TRY(build_glyph_sequences(glyphs, loaded.entries));
    reserved = reserve_unicode_range(std::nullopt, project.project_id, project.codepoint_start,
                                     sequences.needed, loaded.used);
    if (!reserved) {
      return fail(std::move(reserved).error().context(
          "failed to remap project into a fresh Unicode range"));
    }
  }
  Assignment out;
  out.codepoints.assign(glyphs.size(), 0);
  loaded.lock.codepoint_start = format_codepoint(reserved->start);
  TRY(assign_codepoints(glyphs, sequences.sequences, *reserved, project.project_id, loaded.entries,
                        loaded.used, out.codepoints));
  for (auto& [key, entry] : loaded.entries) {
    // A grid tile's key starts with its picture's.
    const std::string picture = key.substr(0, key.find("#compose:"));
    if (active_before.contains(key) && arrived.contains(picture)) entry.active = true;
  }
  loaded.lock.entries.clear();
  for (auto& [key, entry] : loaded.entries) loaded.lock.entries.push_back(std::move(entry));
  out.lock = std::move(loaded.lock);
  out.kept = std::move(loaded.used);
  return out;
}

GlyphEdgeBleed edge_bleed_for(const ProcessedGlyph& glyph) {
  if (!glyph.composition) return {true, std::nullopt};
  const GlyphComposition& c = *glyph.composition;
  const bool horizontal = c.horizontal_bleed != BleedLevel::Off;
  const bool vertical = c.vertical_bleed != BleedLevel::Off;
  GlyphEdges edges{horizontal && c.col > 0, horizontal && c.col + 1 < c.cols,
                   vertical && c.row > 0,   vertical && c.row + 1 < c.rows,
                   c.horizontal_bleed,      c.vertical_bleed};
  if (!edges.left && !edges.right && !edges.top && !edges.bottom) return {false, std::nullopt};
  return {false, edges};
}

// Takes the glyph's coverage: its buffer becomes the bitmap's.
GlyphBitmap glyph_bitmap_for(ProcessedGlyph& glyph, const ProjectConfig& project,
                             uint8_t& threshold, bool& invert) {
  const auto t = project.threshold_overrides.find(glyph.source_key);
  threshold = t != project.threshold_overrides.end() ? t->second : project.threshold;
  const auto i = project.invert_overrides.find(glyph.source_key);
  invert = i != project.invert_overrides.end() && i->second;
  return threshold_coverage(std::move(glyph.coverage), glyph.width, glyph.height, threshold,
                            invert);
}

// Thresholds every glyph, in parallel. Each glyph's coverage becomes its
// bitmap: nothing later reads the coverage, and a second copy of every glyph
// would add to the build's peak memory.
Result<std::vector<GlyphBitmap>> threshold_glyphs(std::vector<ProcessedGlyph>& glyphs,
                                                  const ProjectConfig& project) {
  std::vector<GlyphBitmap> bitmaps(glyphs.size());
  TRY(parallel_for_each_index(glyphs.size(), [&](size_t i) -> Status {
    uint8_t threshold = 0;
    bool invert = false;
    bitmaps[i] = glyph_bitmap_for(glyphs[i], project, threshold, invert);
    return {};
  }));
  return bitmaps;
}

// With the debug log on, glyph by glyph: its threshold events, then its
// preview, in glyph order.
Result<std::vector<GlyphBitmap>> threshold_and_preview_in_order(std::vector<ProcessedGlyph>& glyphs,
                                                                const ProjectConfig& project,
                                                                const fs::path& previews) {
  std::vector<GlyphBitmap> bitmaps(glyphs.size());
  for (size_t i = 0; i < glyphs.size(); ++i) {
    ProcessedGlyph& glyph = glyphs[i];
    uint8_t threshold = 0;
    bool invert = false;
    bitmaps[i] = glyph_bitmap_for(glyph, project, threshold, invert);
    debug_event("threshold", fmt::format("source={} glyph={} threshold={} invert={}",
                                         glyph.source_key, glyph.glyph_name, threshold, invert));
    debug_artifact_bitmap("10_threshold_bitmap", glyph.glyph_name, bitmaps[i].width,
                          bitmaps[i].height, bitmaps[i].bytes);
    TRY(write_preview_image(previews / (glyph.glyph_name + ".png"), bitmaps[i]));
  }
  return bitmaps;
}

// Fails when the folder held is another project than the one loaded: its
// manifest, read through the folder held, names another project id (another
// project took the name between the load and the hold). A folder whose
// manifest cannot be read or names no id is judged by the build itself.
Status check_held_project_is_loaded(const ProjectWorkHold& hold, const ProjectConfig& project) {
  const Result<Manifest> held = load_manifest(hold.reach(project.root / kManifestFileName));
  if (!held || !held->project_id || *held->project_id == project.project_id) return {};
  return fail(project_replaced_text(project.root, "built"));
}

}  // namespace

fs::path where_built(const BuildReport& report, const ProjectConfig& project,
                     const fs::path& path) {
  if (!report.moved_to) return path;
  const fs::path root = project.root.lexically_normal();
  const fs::path below = path.lexically_normal().lexically_relative(root);
  if (below.empty() || *below.begin() == "..") return path;
  return below == "." ? *report.moved_to : *report.moved_to / below;
}

bool is_cannot_reserve_error(const Error& error) {
  for (const std::string& message : error.chain()) {
    if (message.find("cannot reserve") != std::string::npos) return true;
  }
  return false;
}

Error codepoint_range_overflow_error(uint32_t start, uint64_t glyph_count) {
  return Error(fmt::format("codepoint range overflow: start {} with {} glyphs",
                           format_codepoint(start), glyph_count));
}

Result<BuildReport> build_project(const ProjectConfig& project, bool force_remap) {
  // Held from the start to the end, so the project is neither deleted nor
  // renamed under the build; a project gone meanwhile fails the build before
  // it writes or reserves anything.
  const ProjectWorkHold hold = TRY(hold_project_for_work(project.root, "build"));
  return TRY(build_project_keeping_lock(hold, project, force_remap)).report;
}

Result<HeldBuild> build_project_keeping_lock(const ProjectWorkHold& hold,
                                             const ProjectConfig& loaded, bool force_remap) {
  TRY(check_held_project_is_loaded(hold, loaded));
  // The settings the build goes by: as loaded, until the build holds its
  // build lock, and then as the manifest stands there.
  ProjectConfig project = clone_project_config(loaded);
  // What the build reads and writes in the project is reached through the
  // folder held; its texts name it by the project's path, or by the path the
  // folder has now once another process moved it.
  const fs::path held_root = hold.reach(project.root);
  const auto shown = [&](const Error& error) {
    return named_as_shown(error, held_root, hold.where_moved().value_or(project.root));
  };
  start_debug_session(project.root, "build", hold.folder());
  if (pipeline_debug_enabled()) {
    debug_event("build.start",
                fmt::format("project={} input_dir={} glyph_size={}", project.project_id,
                            project.input_dir.string(), project.glyph_size));
  }
  // The sources are listed and read in the folder held, their keys taken
  // below the input folder reached there; the debug log's events name them
  // below the project's input folder.
  ProjectConfig held_sources = clone_project_config(project);
  held_sources.input_dir = hold.reach(project.input_dir);
  // Copies whose import was killed before they were whole, and the record of
  // a deletion killed right before its move.
  remove_abandoned_temporary_files(held_sources.input_dir);
  if (hold.folder() != nullptr) (void)settle_deletion_record(*hold.folder());

  BuildReport report;
  auto name_outputs = [&] {
    const std::string stem = font_file_stem(project.font_name);
    report.bdf_path = project.out_dir / (stem + ".bdf");
    report.ttf_path = project.out_dir / (stem + ".ttf");
    report.map_path = project.out_dir / "glyph-map.json";
    report.sample_path = project.out_dir / "glyph-sample.txt";
    report.previews_dir = project.out_dir / "previews";
  };
  name_outputs();

  // Everything is written into a fresh folder beside the output folder, which
  // takes the output folder's place only once complete: a failed build leaves
  // the last good output as it was, and no reader sees a half-written one.
  auto stage_outputs = [&]() -> Result<StagingFolder> {
    TRY(hold.check_in_place());
    TRY(hold.still_held());
    // Judged in the folder held, wherever it stands now: a project put at
    // the name meanwhile is not looked at.
    TRY(check_output_folder_is_safe(project, &hold));
    TRY(check_output_folder_is_replaceable(project, &hold));
    // A project folder moved meanwhile is what went wrong, not the paths
    // that lead nowhere since.
    Result<StagingFolder> staging = StagingFolder::create(project, hold_staging_folder_in, &hold);
    if (!staging) {
      TRY(hold.check_in_place());
      return staging;
    }
    std::error_code ec;
    fs::create_directory(staging->reached() / "previews", ec);
    if (ec) {
      TRY(hold.check_in_place());
      return fail(context_failed_to_create_dir(os_error(ec), staging->path() / "previews"));
    }
    return staging;
  };

  // The pictures listed and read, each glyph naming its picture as the
  // project does, in what the writers say.
  std::vector<fs::path> sources;
  std::vector<ProcessedGlyph> glyphs;
  auto list_and_read = [&]() -> Status {
    sources = TRY_WRAP(collect_source_images(held_sources.input_dir), shown);
    glyphs = TRY_WRAP(process_sources(sources, held_sources, project.input_dir), shown);
    for (ProcessedGlyph& glyph : glyphs) {
      const fs::path below = glyph.source_path.lexically_relative(held_sources.input_dir);
      glyph.source_path =
          below.empty() || below == "." ? project.input_dir : project.input_dir / below;
    }
    if (!glyphs.empty()) TRY(check_codepoint_start(project.codepoint_start, glyphs.size()));
    return {};
  };
  TRY(list_and_read());

  // The staging folder is made before the build lock is waited for; a
  // failure to make it is told after the pictures' own and the assignment's.
  std::optional<Result<StagingFolder>> staged;
  staged.emplace(stage_outputs());

  // Held from here until the outputs are in place: the outputs any build
  // leaves come whole from that one build, made of the pictures the project
  // held when it took the lock. Taken in the folder held, wherever it is now;
  // a folder that took the project's name meanwhile is another project's,
  // and the build fails. A wait for another build's lock ends as soon as the
  // folder held is no longer the project's: that lock guards nothing of this
  // build any more.
  TRY(hold.check_in_place());
  LockFileGuard build_lock =
      TRY_WRAP(acquire_build_lock(held_root, [&hold] { return hold.check_in_place(); }), shown);
  TRY(hold.check_in_place());
  // Settings changed while this build read its pictures or waited (a
  // threshold, a grid, the font's name, the folders): the manifest as it
  // stands now, read through the folder held, is what these outputs are
  // made by, as they are of the pictures there now.
  ProjectConfig now =
      TRY_WRAP(reload_project(project, hold.reach(project.root / kManifestFileName)), shown);
  const bool settings_changed = now != project;
  if (settings_changed) {
    if (now.project_id != project.project_id) {
      return fail(project_replaced_text(project.root, "built"));
    }
    const bool output_folder_moved = now.out_dir != project.out_dir;
    project = std::move(now);
    held_sources = clone_project_config(project);
    held_sources.input_dir = hold.reach(project.input_dir);
    remove_abandoned_temporary_files(held_sources.input_dir);
    name_outputs();
    if (output_folder_moved) {
      staged.reset();
      staged.emplace(stage_outputs());
    }
  }
  // Pictures that came or went while this build read its own (an import
  // beside it, whose own build may have placed its outputs already): the
  // pictures are read again, so that these outputs never leave one out. The
  // lock is taken after the first reading so that a build waiting for it
  // holds up the other builds only for its assignment and outputs.
  const Result<std::vector<fs::path>> listed_now = collect_source_images(held_sources.input_dir);
  if (settings_changed || !listed_now || *listed_now != sources) TRY(list_and_read());
  report.glyph_count = glyphs.size();

  // The glyphs' bitmaps, named; their code points come with the assignment.
  std::vector<FontGlyph> font_glyphs;
  auto name_bitmaps = [&](std::vector<GlyphBitmap> bitmaps) {
    font_glyphs.reserve(glyphs.size());
    for (size_t i = 0; i < glyphs.size(); ++i) {
      font_glyphs.push_back(
          {glyphs[i].glyph_name, 0, std::move(bitmaps[i]), glyphs[i].source_path.string()});
    }
  };
  // The fonts, the map and the sample, once the code points are known: side
  // by side (one after the other with the debug log on, whose TrueType bleed
  // events then come in order). A failure is reported as if they had been
  // written one after the other: map, BDF, TrueType, sample.
  const bool debug = pipeline_debug_enabled();
  auto write_fonts_and_texts = [&](const fs::path& stage, const Assignment& assignment) -> Status {
    std::vector<MappingEntry> mapping;
    std::vector<GlyphEdgeBleed> bleeds;
    mapping.reserve(glyphs.size());
    bleeds.reserve(glyphs.size());
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const ProcessedGlyph& glyph = glyphs[i];
      const uint32_t cp = assignment.codepoints[i];
      mapping.push_back({glyph.glyph_name, glyph.source_file, format_codepoint(cp)});
      font_glyphs[i].codepoint = cp;
      bleeds.push_back(edge_bleed_for(glyph));
    }
    Status map_done, bdf_done, ttf_done, sample_done;
    auto write_ttf_file = [&] {
      ttf_done = write_ttf(stage / report.ttf_path.filename(), project.font_name,
                           project.project_id, project.glyph_size, font_glyphs, bleeds);
    };
    auto write_texts = [&] {
      map_done = write_glyph_map(stage / report.map_path.filename(), mapping);
      if (!map_done) return;
      bdf_done = write_bdf(stage / report.bdf_path.filename(), project.font_name,
                           project.glyph_size, font_glyphs);
      if (!bdf_done) return;
      const std::string sample = build_glyph_sample_text(glyphs, assignment.codepoints) + "\n";
      const fs::path sample_path = stage / report.sample_path.filename();
      sample_done = write_whole_file(sample_path, sample);
      if (!sample_done) {
        sample_done =
            fail(context_failed_to_write_path(std::move(sample_done).error(), sample_path));
      }
    };
    if (debug) {
      write_texts();
      if (map_done && bdf_done) write_ttf_file();
    } else {
      // Each writer keeps its own outcome, so neither stops the other.
      TRY(parallel_for_each_index(2, [&](size_t i) -> Status {
        if (i == 0) {
          write_ttf_file();
        } else {
          write_texts();
        }
        return {};
      }));
    }
    TRY(map_done);
    TRY(bdf_done);
    TRY(ttf_done);
    TRY(sample_done);
    return {};
  };

  std::optional<Result<Assignment>> assigned;
  Status previews_done, others_done;
  // Under the build lock: the code points assigned, then the glyph lock
  // written, with `alongside` given the assignment meanwhile when there is one.
  auto assign = [&](const std::function<void(const Assignment&)>& alongside) -> Result<Assignment> {
    TRY(hold.check_in_place());
    // Pictures that landed in the project since the build listed its own (an
    // import meanwhile, whose own build waits for this one): their entries of
    // the glyph lock are left as they are.
    const std::set<std::string> arrived = pictures_arrived(sources, held_sources.input_dir);
    Assignment assignment =
        TRY(assign_under_lock(project, glyphs, force_remap, hold.folder(), arrived));
    Status lock_written;
    TRY(parallel_for_each_index(alongside ? 2 : 1, [&](size_t i) -> Status {
      if (i == 0) {
        // A project folder moved meanwhile took its lock along, which is
        // checked there; the glyph lock still goes into the folder held, and
        // the move is what fails.
        // The build lock is checked once the new glyph lock is whole, right
        // before it takes its name.
        lock_written =
            write_glyph_lock(project.root, assignment.lock, hold.folder(), [&]() -> Status {
              Status held = build_lock.still_held(kBuildLockLabel);
              if (!held) return fail(shown(held.error()));
              return {};
            });
      } else {
        alongside(assignment);
      }
      return {};
    }));
    TRY(lock_written);
    return assignment;
  };
  if (debug) {
    assigned = assign(nullptr);
    if (*assigned && *staged) {
      const fs::path stage = (**staged).reached();
      auto bitmaps = threshold_and_preview_in_order(glyphs, project, stage / "previews");
      if (!bitmaps) {
        return fail(named_as_shown(bitmaps.error(), stage, (**staged).path()));
      }
      name_bitmaps(std::move(*bitmaps));
      others_done = write_fonts_and_texts(stage, **assigned);
    }
  } else {
    // The previews, which need no code points, are written while the code
    // points are assigned (mostly waiting for the disk) and the other outputs
    // follow them. Failures come out as if one step after the other:
    // assignment, output folder, previews, the rest.
    name_bitmaps(TRY(threshold_glyphs(glyphs, project)));
    if (!*staged) {
      assigned = assign(nullptr);
    } else {
      const fs::path stage = (**staged).reached();
      TRY(parallel_for_each_index(2, [&](size_t i) -> Status {
        if (i == 0) {
          assigned = assign([&](const Assignment& assignment) {
            others_done = write_fonts_and_texts(stage, assignment);
          });
        } else {
          previews_done = write_preview_images(stage / "previews", font_glyphs);
        }
        return {};
      }));
    }
  }
  Assignment assignment = TRY(std::move(*assigned));
  StagingFolder staging = TRY(std::move(*staged));
  // A project folder moved during the build leaves the staged outputs' paths
  // leading nowhere: that, not the writes it failed, is what went wrong.
  TRY(hold.check_in_place());
  const fs::path stage = staging.reached();
  TRY_WRAP(std::move(previews_done), named_as_shown, stage, staging.path());
  TRY_WRAP(std::move(others_done), named_as_shown, stage, staging.path());
  // The locks are checked right before the outputs are put in place: a build
  // overtaken while paused puts nothing over the outputs of the build that
  // took its lock over.
  const std::vector<KeptNote> kept = TRY(staging.swap_into(project, &hold, [&]() -> Status {
    TRY_WRAP(build_lock.still_held(kBuildLockLabel), shown);
    TRY(hold.still_held());
    return {};
  }));
  report.kept_holds = staging.take_kept_holds();
  // Another process may have moved the project folder since the last look at
  // its name: the outputs, and what was kept beside them, are in the folder
  // held, wherever it is now.
  report.moved_to = hold.where_moved();
  for (const KeptNote& note : kept) {
    report.kept_entries.push_back(
        note.text([&](const fs::path& path) { return where_built(report, project, path); }));
  }
  return HeldBuild{std::move(report), std::move(build_lock), std::move(assignment.kept),
                   std::move(project)};
}

}  // namespace tallowick
