#include "media/project_import.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "media/animation_media.h"
#include "media/grayscale.h"
#include "media/image_import.h"
#include "media/media_files.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"
#include "platform/shutdown.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"
#include "project/held_path_texts.h"
#include "project/project.h"
#include "project/project_hold.h"
#include "project/source_images.h"

namespace tallowick {

namespace {

bool is_avif(const std::filesystem::path& p) { return has_extension(p, "avif"); }

// Something is at `p` (a dangling link counts; links are not followed).
bool something_exists(const std::filesystem::path& p) {
  std::error_code ec;
  auto st = std::filesystem::symlink_status(p, ec);
  return !ec && st.type() != std::filesystem::file_type::not_found;
}

// The stem and extension of a file name as text; the stem "glyph" when it is
// not valid UTF-8, no extension when there is none or it is not valid UTF-8.
std::pair<std::string, std::optional<std::string>> split_name(const std::filesystem::path& name) {
  std::string stem = name.stem().native();
  if (stem.empty() || !utf8_valid(stem)) stem = "glyph";
  std::optional<std::string> ext;
  std::string e = name.extension().native();
  if (!e.empty() && utf8_valid(e)) ext = e.substr(1);
  return {stem, ext};
}

std::string numbered_name(const std::string& stem, const std::optional<std::string>& ext,
                          uint64_t n) {
  std::string name = stem + "-" + std::to_string(n);
  if (ext) name += "." + *ext;
  return name;
}

// Places one input under the first free name of the form name, stem-2.ext, ...
Result<std::filesystem::path> place_input(const std::filesystem::path& images_folder,
                                          const std::filesystem::path& input,
                                          const std::filesystem::path& name,
                                          PlacedPictures& placed) {
  auto [stem, ext] = split_name(name);
  const bool avif = is_avif(input);
  for (uint64_t n = 1;; ++n) {
    std::filesystem::path target =
        images_folder / (n == 1 ? name : std::filesystem::path(numbered_name(stem, ext, n)));
    if (something_exists(target)) continue;
    // Either takes the name only once whole, never replacing what is there.
    if (avif) {
      if (TRY(convert_avif_to_png(input, target, placed.before_naming(target)))) return target;
      continue;
    }
    bool copied = TRY_WRAP(copy_into_new_file(input, target, placed.before_naming(target)),
                           context_failed_to_import_path_into_dir, input, target);
    if (copied) return target;
  }
}

bool grayscale_applies(const std::filesystem::path& target) {
  for (std::string_view ext : {"png", "jpg", "jpeg", "bmp", "webp"}) {
    if (has_extension(target, ext)) return true;
  }
  return false;
}

std::string strip_trailing_png(std::string key) {
  while (key.size() >= 4 && key.compare(key.size() - 4, 4, ".png") == 0) key.resize(key.size() - 4);
  return key;
}

std::string unique_animation_name(const Manifest& manifest, const std::string& base) {
  auto taken = [&](const std::string& name) {
    return std::any_of(manifest.animations.begin(), manifest.animations.end(),
                       [&](const AnimationDef& a) { return a.name == name; });
  };
  if (!taken(base)) return base;
  for (uint64_t n = 2;; ++n) {
    std::string candidate = base + "_" + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

// The stem without trailing "-<digits>" groups; the whole stem when that leaves
// nothing.
std::string strip_number_suffixes(const std::string& stem) {
  std::string base = stem;
  for (;;) {
    size_t end = base.size();
    size_t i = end;
    while (i > 0 && base[i - 1] >= '0' && base[i - 1] <= '9') --i;
    if (i == end || i == 0 || base[i - 1] != '-') break;
    base.resize(i - 1);
  }
  return base.empty() ? stem : base;
}

std::optional<uint32_t> parse_u32_with_plus(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Copies a grid frame that already has another layout to base-<n>.<ext> at the
// top of the images folder, n one past the largest number in use.
Result<std::string> duplicate_for_grid(const std::filesystem::path& images_folder,
                                       const std::string& key, PlacedPictures& placed) {
  std::filesystem::path source = images_folder / key;
  if (!source.has_filename()) return fail("invalid source file path for " + key);
  auto [stem, ext] = split_name(source.filename());
  std::string base = strip_number_suffixes(stem);
  uint32_t largest = 0;
  bool any = false;
  std::error_code ec;
  std::filesystem::directory_iterator it(images_folder, ec);
  if (ec) return fail(context_failed_to_read_dir(os_error(ec), images_folder));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(context_failed_to_read_entry_in_dir(os_error(ec), images_folder));
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    auto [other_stem, other_ext] = split_name(it->path().filename());
    if (other_ext != ext) continue;
    if (other_stem.size() <= base.size() + 1 || other_stem.compare(0, base.size(), base) != 0 ||
        other_stem[base.size()] != '-')
      continue;
    if (auto n = parse_u32_with_plus(std::string_view(other_stem).substr(base.size() + 1))) {
      largest = any ? std::max(largest, *n) : *n;
      any = true;
    }
  }
  uint64_t n =
      any ? (largest == std::numeric_limits<uint32_t>::max() ? largest : largest + 1u) : 1u;
  TRY(placed.before_placing());
  for (;; ++n) {
    std::filesystem::path copy = images_folder / numbered_name(base, ext, n);
    if (something_exists(copy)) continue;
    auto copied = copy_into_new_file(source, copy, placed.before_naming(copy));
    if (!copied) {
      return fail(context_failed_to_duplicate_source_for_grid_conflict_resolution(
          std::move(copied).error(), source));
    }
    if (*copied) {
      placed.add(copy);
      return relative_slash_path(images_folder, copy);
    }
  }
}

// Saves the manifest that records what an import placed, unless the program
// is ending: a stop that comes before the save leaves the project as it was
// (the caller removes what it placed); one that comes during it finds the
// import whole and recorded.
Status save_recording_manifest(const ManifestLock& lock, const Manifest& manifest) {
  if (shutdown_requested()) return fail(shutdown_error());
  return save_manifest(lock, manifest);
}

// The hold an import keeps on the project of `manifest_path` for its whole
// run, with the manifest's lock from the load to the save (so that a
// concurrent edit is not lost): no deletion or rename runs meanwhile, one
// under way when it starts leaves the import failing on a project gone rather
// than making it again, and what the import reads and writes is of the folder
// held, wherever it stands.
Result<ManifestLock> hold_import(const std::filesystem::path& manifest_path) {
  ProjectWorkHold hold = TRY(hold_project_for_work(
      manifest_path.has_parent_path() ? manifest_path.parent_path() : std::filesystem::path(),
      "import"));
  return lock_manifest(std::move(hold), manifest_path);
}

// What records the pictures an import places in the hold it keeps, so that
// the next process to hold the project takes them back should this one be
// killed before the manifest recording them is saved.
PlacedPictures::Record recorded_in_hold(const ManifestLock& lock) {
  return {[&lock](const std::filesystem::path& placed) { return lock.hold.note_placed(placed); },
          [&lock] { lock.hold.forget_placed(); },
          [&lock](const std::filesystem::path& placing, int fd) {
            return lock.hold.note_placing(placing, fd);
          }};
}

// The images folder of the manifest's project, made where missing, as reached
// through the folder held.
Result<std::filesystem::path> held_images_folder(const ManifestLock& lock,
                                                 const Manifest& manifest) {
  const std::filesystem::path images = images_folder_of(lock.manifest_path, manifest);
  TRY(lock.hold.make_folder(images));
  return lock.hold.reach(images);
}

// `placed` (what an import into the images folder reached as `held` gave),
// its failure naming the folder as the manifest's project does.
template <class T>
Result<T> named_as_project(Result<T> placed, const std::filesystem::path& held,
                           const ManifestLock& lock, const Manifest& manifest) {
  if (placed) return placed;
  return fail(named_as_shown(placed.error(), held, images_folder_of(lock.manifest_path, manifest)));
}

// Saves the manifest that records what an import placed, in the very project
// held and only while its name still leads there (one deleted meanwhile and
// made again under its name is another's to record in) and the hold is still
// this import's, with its manifest lock (still_held); refused, the import
// takes back what it placed, so the folder held is left as it was.
Status record_import(const ManifestLock& lock, const Manifest& manifest, PlacedPictures& placed) {
  Status held = lock.hold.check_in_place();
  if (held) held = still_held(lock);
  if (!held) {
    placed.remove();
    return held;
  }
  TRY(save_recording_manifest(lock, manifest));
  placed.keep();
  return {};
}

}  // namespace

NaturalSortKey natural_sort_key(std::string_view text) {
  NaturalSortKey key{{}, text.size()};
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
    if (ec != std::errc() || ptr != run.data() + run.size()) value = 0;
    std::string digits = std::to_string(value);
    if (digits.size() < 10) digits.insert(0, 10 - digits.size(), '0');
    key.text += digits;
    run.clear();
  };
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      run += c;
      continue;
    }
    flush();
    key.text += ascii_lower(c);
  }
  flush();
  return key;
}

std::filesystem::path images_folder_of(const std::filesystem::path& manifest_path,
                                       const Manifest& manifest) {
  std::filesystem::path folder =
      manifest_path.has_parent_path() ? manifest_path.parent_path() : std::filesystem::path(".");
  return folder / manifest.input_dir;
}

Status check_grayscale_options(const AnimationGrayscaleOptions& g) {
  if (g.brightness < -80 || g.brightness > 80) {
    return fail("grayscale brightness must be in -80..=80");
  }
  if (g.contrast < -80 || g.contrast > 80) return fail("grayscale contrast must be in -80..=80");
  if (g.gamma_percent < 50 || g.gamma_percent > 200) {
    return fail("grayscale gamma percent must be in 50..=200");
  }
  return {};
}

Result<std::vector<std::string>> import_static_source(
    const std::filesystem::path& images_folder, const std::vector<std::filesystem::path>& inputs,
    const AnimationImportProcessingOptions& grayscale) {
  PlacedPictures placed;
  std::vector<std::string> keys = TRY(import_static_source(images_folder, inputs, grayscale, placed));
  placed.keep();
  return keys;
}

Result<std::vector<std::string>> import_static_source(
    const std::filesystem::path& images_folder, const std::vector<std::filesystem::path>& inputs,
    const AnimationImportProcessingOptions& grayscale, PlacedPictures& placed) {
  std::error_code ec;
  std::filesystem::create_directories(images_folder, ec);
  if (ec) return fail(context_failed_to_create_dir(os_error(ec), images_folder));
  // Copies whose import was killed before they were whole.
  remove_abandoned_temporary_files(images_folder);
  std::vector<std::string> keys;
  for (const auto& input : inputs) {
    // A program that is ending begins no further picture.
    if (shutdown_requested()) return fail(shutdown_error());
    std::error_code type_ec;
    if (!std::filesystem::is_regular_file(input, type_ec)) {
      return fail("input is not a file: " + display_path(input));
    }
    if (!is_supported_image_path(input) && !is_avif(input)) {
      return fail("unsupported image type: " + display_path(input));
    }
    std::optional<std::filesystem::path> name = imported_file_name(input);
    if (!name) return fail("input has no file name: " + display_path(input));
    TRY(placed.before_placing());
    std::filesystem::path target = TRY(place_input(images_folder, input, *name, placed));
    placed.add(target);
    if (grayscale.grayscale_enabled && grayscale_applies(target)) {
      if (auto done = apply_grayscale_processing(target, grayscale); !done) {
        return fail(std::move(done).error().context(
            "failed to apply grayscale processing to imported file " + display_path(target)));
      }
      placed.rewritten(target);
    }
    keys.push_back(relative_slash_path(images_folder, target));
  }
  return keys;
}

Result<std::vector<std::string>> import_static_sources(const std::filesystem::path& manifest_path,
                                                       const StaticImportRequest& request,
                                                       bool* in_place) {
  if (request.grid) TRY(check_grid_dimensions(request.grid->rows, request.grid->cols));
  const ManifestLock lock = TRY(hold_import(manifest_path));
  Manifest manifest = TRY(load_manifest(lock));
  const std::filesystem::path images = TRY(held_images_folder(lock, manifest));
  // On a stop, what the import places stays only once the manifest recording
  // it is saved; a hold or a manifest lock lost before that takes back what
  // it placed.
  PlacedPictures placed([&lock] { return still_held(lock); }, recorded_in_hold(lock));
  std::vector<std::string> keys =
      TRY(named_as_project(import_static_source(images, request.inputs, request.grayscale, placed),
                           images, lock, manifest));
  if (request.grid && keys.size() != 1) {
    return fail("grid create requires exactly one imported source");
  }
  for (const std::string& key : keys) {
    apply_source_overrides(manifest, key, request.threshold, false, request.invert);
    if (request.grid) manifest.compositions[key] = *request.grid;
  }
  TRY(record_import(lock, manifest, placed));
  if (in_place) *in_place = static_cast<bool>(lock.hold.check_in_place());
  return keys;
}

Result<AnimationSummary> import_animation_source(const std::filesystem::path& manifest_path,
                                                 const AnimationImportRequest& request,
                                                 std::vector<std::string>* recorded_frames,
                                                 bool* in_place) {
  if (request.fps < 1 || request.fps > 30) return fail("fps must be in 1..=30");
  const ManifestLock lock = TRY(hold_import(manifest_path));
  Manifest manifest = TRY(load_manifest(lock));
  const std::filesystem::path images = TRY(held_images_folder(lock, manifest));
  // On a stop, what the import places stays only once the manifest recording
  // it is saved; a hold or a manifest lock lost before that takes back what
  // it placed.
  PlacedPictures placed([&lock] { return still_held(lock); }, recorded_in_hold(lock));
  MediaImportReport report = TRY(named_as_project(
      import_animation_media_paths(images, request.inputs, request.grayscale, placed), images,
      lock, manifest));
  std::vector<std::string> frames = report.resolved_paths;
  if (frames.empty()) return fail("animation import produced no frames");
  std::stable_sort(frames.begin(), frames.end(), [](const std::string& a, const std::string& b) {
    return natural_sort_key(a) < natural_sort_key(b);
  });
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  for (const std::string& frame : frames) {
    apply_source_overrides(manifest, frame, request.threshold, false, request.invert);
  }

  std::string base;
  if (request.name && !trim_unicode_whitespace(*request.name).empty() &&
      !slugify(*request.name).empty()) {
    base = slugify(*request.name);
  } else {
    std::string slug = slugify(strip_trailing_png(frames.front()));
    base = slug.empty() ? "animation_anim" : slug + "_anim";
  }
  std::string name = unique_animation_name(manifest, base);

  AnimationDef animation;
  animation.name = name;
  animation.type = request.grid ? AnimationType::Grid : AnimationType::Standard;
  animation.fps = request.fps;
  if (request.grid) {
    TRY(check_grid_dimensions(request.rows, request.cols));
    CompositionDef layout{request.rows, request.cols,
                          request.horizontal_bleed.value_or(BleedLevel::Weak),
                          request.vertical_bleed.value_or(BleedLevel::Off)};
    for (const std::string& frame : frames) {
      auto existing = manifest.compositions.find(frame);
      if (existing == manifest.compositions.end()) {
        manifest.compositions[frame] = layout;
        animation.frames.push_back(frame);
      } else if (existing->second == layout) {
        animation.frames.push_back(frame);
      } else {
        std::string copy = TRY(duplicate_for_grid(images, frame, placed));
        manifest.compositions[copy] = layout;
        animation.frames.push_back(copy);
      }
    }
    animation.rows = layout.rows;
    animation.cols = layout.cols;
    animation.horizontal_bleed = layout.horizontal_bleed;
    animation.vertical_bleed = layout.vertical_bleed;
  } else {
    animation.frames = frames;
  }
  animation.grayscale_processing = request.grayscale;
  const uint64_t frame_count = animation.frames.size();
  std::vector<std::string> recorded = animation.frames;
  manifest.animations.push_back(std::move(animation));
  TRY(record_import(lock, manifest, placed));
  if (in_place) *in_place = static_cast<bool>(lock.hold.check_in_place());
  if (recorded_frames) *recorded_frames = std::move(recorded);
  return AnimationSummary{display_path(manifest_path), name, request.fps, frame_count};
}

}  // namespace tallowick
