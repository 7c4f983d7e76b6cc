/*
 * Turns a manifest on disk into a checked ProjectConfig, and makes it afresh from a later reading
 * of the same manifest. Both load_project and reload_project read the manifest, test the
 * code-point start, pass the manifest through normalise_manifest and hand it to
 * project_from_manifest, which needs the project id that normalising fills in. Only loading can
 * write the file, and it does so under the manifest's lock. The result carries the normalised
 * manifest and the overrides, which is what a reload compares with and applies again.
 */
#include "project/project.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <utility>

#include "base/text.h"
#include "platform/random.h"
#include "project/codepoint.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

// 16 bytes from the system's random source. Should that source be missing, a
// generator seeded from the clocks still keeps two ids apart.
std::array<uint8_t, 16> random_uuid_bytes() {
  std::array<uint8_t, 16> bytes{};
  // Takes 32 bits from each of four calls, lowest byte first. A 64-bit generator's upper half is
  // dropped by the cast, so the same code serves both sources.
  auto fill = [&bytes](auto& generator) {
    for (size_t i = 0; i < bytes.size(); i += 4) {
      const auto word = static_cast<uint32_t>(generator());
      for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
  };
  try {
    std::random_device device = system_random_device();
    // Reading the device can throw as well as opening it, so both stand in the try. The fallback
    // fills all 16 bytes again, whatever was written before the throw.
    fill(device);
  } catch (...) {
    // seed_seq keeps the low 32 bits of each value, which for the clocks are the part that changes
    // fastest.
    std::seed_seq seed{
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
        static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
        reinterpret_cast<uintptr_t>(&bytes)};
    std::mt19937_64 generator(seed);
    fill(generator);
  }
  return bytes;
}

}  // namespace

std::string generate_project_id() {
  std::array<uint8_t, 16> bytes = random_uuid_bytes();
  // The low four bits stay random: 0xAB becomes 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // The low six bits stay random: 0xFF becomes 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
  std::string out;
  out.reserve(32);
  // The padding to two digits keeps the length at 32: a byte of 5 gives "05", not "5".
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

ProjectConfig clone_project_config(const ProjectConfig& config) { return config; }

namespace {

// The project folder from the manifest path, spelled as the path spells it.
fs::path project_root(const fs::path& manifest_path) {
  // "/" and an empty path give ".", while "a/m.json" gives "a" further down.
  if (!manifest_path.has_filename() || manifest_path == manifest_path.root_path()) return ".";
  // Joining onto an empty root adds nothing, so a folder "src" stays "src" rather than "./src".
  if (!manifest_path.has_parent_path()) return {};  // a bare file name
  return manifest_path.parent_path();
}

// Fills or trims the project id; true when the manifest changed.
bool normalise_project_id(Manifest& manifest) {
  // An id of whitespace alone counts as missing. Either way the id is set when this returns, which
  // normalise_manifest relies on when it dereferences it.
  if (!manifest.project_id || trim_unicode_whitespace(*manifest.project_id).empty()) {
    manifest.project_id = generate_project_id();
    return true;
  }
  const std::string trimmed(trim_unicode_whitespace(*manifest.project_id));
  if (trimmed == *manifest.project_id) return false;
  manifest.project_id = trimmed;
  return true;
}

// A project id travels into the registry, the glyph lock, font names and the
// terminal: refuse one too long to be an identifier or holding a control
// character (C0, DEL, C1).
Status validate_project_id(std::string_view id) {
  constexpr size_t kMaxProjectIdCharacters = 128;
  size_t pos = 0;
  size_t count = 0;
  char32_t cp = 0;
  while (utf8_next(id, pos, cp)) {
    // Counts code points, not bytes: the 128th passes and the 129th fails.
    if (++count > kMaxProjectIdCharacters) {
      return fail(fmt::format("project_id is longer than {} characters", kMaxProjectIdCharacters));
    }
    // Surrounding whitespace is trimmed before this check, so it concerns what remains: a tab
    // inside the id is refused as U+0009.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
      return fail(fmt::format("project_id holds a control character (U+{:04X})",
                              static_cast<uint32_t>(cp)));
    }
  }
  return {};
}

Status validate_compositions(const std::map<std::string, CompositionDef>& compositions) {
  for (const auto& [key, c] : compositions) {
    // The key is only tested, not trimmed: one with spaces around it is kept as written.
    if (trim_unicode_whitespace(key).empty()) {
      return fail("composition entry has an empty source key");
    }
    if (c.rows == 0 || c.cols == 0) {
      return fail(fmt::format("composition {} has invalid grid {}x{}; rows/cols must be > 0", key,
                              c.rows, c.cols));
    }
  }
  return {};
}

// Callers name T, so that plain int limits convert to the field's narrower type; std::clamp needs
// all three arguments of one type.
template <class T>
T clamp_to(T value, T low, T high) {
  return std::clamp(value, low, high);
}

// Checks and normalises one animation; sets `changed` when the file must be
// rewritten (a trimmed name, a filled bleed).
Status normalise_animation(AnimationDef& a, size_t position, std::set<std::string>& names,
                           bool& changed) {
  const std::string name(trim_unicode_whitespace(a.name));
  if (name.empty()) return fail(fmt::format("animation #{} has an empty name", position));
  if (name != a.name) {
    a.name = name;
    changed = true;
  }
  // Compared after trimming, so "run" and " run " in one manifest are duplicates.
  if (!names.insert(name).second) return fail("duplicate animation name: " + name);
  if (a.fps < 1 || a.fps > 30) {
    return fail(fmt::format("animation {} has invalid fps {}; expected 1..=30", name, a.fps));
  }
  if (a.frames.empty()) return fail(fmt::format("animation {} has no frames", name));
  for (const std::string& frame : a.frames) {
    if (trim_unicode_whitespace(frame).empty()) {
      return fail(fmt::format("animation {} has an empty frame source key", name));
    }
  }
  // Clamping leaves `changed` alone: a gamma of 250 is used as 200, but does not by itself cause
  // the file to be rewritten.
  if (a.grayscale_processing) {
    AnimationGrayscaleOptions& g = a.grayscale_processing->grayscale;
    g.gamma_percent = clamp_to<uint16_t>(g.gamma_percent, 50, 200);
    g.brightness = clamp_to<int16_t>(g.brightness, -80, 80);
    g.contrast = clamp_to<int16_t>(g.contrast, -80, 80);
  }
  if (a.type == AnimationType::Grid) {
    if (!a.rows) return fail(fmt::format("animation {} is grid and requires rows", name));
    if (!a.cols) return fail(fmt::format("animation {} is grid and requires cols", name));
    if (*a.rows == 0 || *a.cols == 0) {
      return fail(fmt::format("animation {} has invalid grid {}x{}; rows/cols must be > 0", name,
                              *a.rows, *a.cols));
    }
    // A filled default sets `changed`, so the file comes to state the bleed it is built with.
    if (!a.horizontal_bleed) {
      a.horizontal_bleed = BleedLevel::Weak;
      changed = true;
    }
    if (!a.vertical_bleed) {
      a.vertical_bleed = BleedLevel::Off;
      changed = true;
    }
  } else {
    if (a.rows || a.cols) {
      return fail(fmt::format("animation {} is standard and must not define rows/cols", name));
    }
    if (a.horizontal_bleed || a.vertical_bleed) {
      return fail(fmt::format("animation {} is standard and must not define bleed settings", name));
    }
  }
  return {};
}

// Completes, checks and normalises the manifest in memory; true when it changed
// and must be written back.
Result<bool> normalise_manifest(Manifest& manifest) {
  // Must come first: the next line dereferences the id. From here `changed` only ever turns from
  // false to true.
  bool changed = normalise_project_id(manifest);
  TRY(validate_project_id(*manifest.project_id));
  TRY(validate_compositions(manifest.compositions));
  std::set<std::string> names;
  for (size_t i = 0; i < manifest.animations.size(); ++i) {
    TRY(normalise_animation(manifest.animations[i], i, names, changed));
  }
  return changed;
}

}  // namespace

namespace {

// The project the normalised `manifest` makes in `root`, `overrides` applied.
Result<ProjectConfig> project_from_manifest(fs::path root, Manifest manifest,
                                            ProjectOverrides overrides) {
  ProjectConfig config;
  config.root = std::move(root);
  // An override is taken as given, not joined to the root. The manifest's folder is joined to it,
  // though an absolute one replaces the root, as path's `/` does.
  config.input_dir =
      overrides.input_dir ? *overrides.input_dir : config.root / fs::path(manifest.input_dir);
  config.out_dir =
      overrides.out_dir ? *overrides.out_dir : config.root / fs::path(manifest.out_dir);
  config.threshold = overrides.threshold.value_or(manifest.threshold);
  config.glyph_size = overrides.glyph_size.value_or(manifest.glyph_size);
  config.codepoint_start = TRY(parse_codepoint_start(
      overrides.codepoint_start ? *overrides.codepoint_start : manifest.codepoint_start));
  config.project_id = *manifest.project_id;
  config.font_name = overrides.font_name ? *overrides.font_name : manifest.font_name;
  config.threshold_overrides = manifest.threshold_overrides;
  config.invert_overrides = manifest.invert_overrides;
  config.compositions = manifest.compositions;
  config.animations = manifest.animations;
  // Moved last, because the settings above are read from both objects.
  config.source.overrides = std::move(overrides);
  config.source.manifest = std::move(manifest);
  return config;
}

}  // namespace

Result<ProjectConfig> load_project(const fs::path& manifest_path,
                                   std::optional<fs::path> input_dir_override,
                                   std::optional<fs::path> out_dir_override,
                                   std::optional<uint8_t> threshold_override,
                                   std::optional<uint32_t> glyph_size_override,
                                   std::optional<std::string> codepoint_start_override) {
  ProjectOverrides overrides;
  overrides.input_dir = std::move(input_dir_override);
  overrides.out_dir = std::move(out_dir_override);
  overrides.threshold = threshold_override;
  overrides.glyph_size = glyph_size_override;
  overrides.codepoint_start = std::move(codepoint_start_override);
  Manifest manifest = TRY(load_manifest(manifest_path));
  const std::string codepoint_text =
      overrides.codepoint_start ? *overrides.codepoint_start : manifest.codepoint_start;
  // The value is dropped and parsed again in project_from_manifest. Parsing here makes a bad start
  // fail before the rewrite below can touch the file.
  TRY(parse_codepoint_start(codepoint_text));
  // This first pass works without the lock, so a manifest that is already complete is never locked
  // or written.
  bool changed = TRY(normalise_manifest(manifest));
  if (changed) {
    // A rewrite is a read-modify-write: under the manifest's lock, from the file
    // as it is now (another process may have completed it meanwhile, with its
    // own project id).
    const ManifestLock lock = TRY(lock_manifest(manifest_path));
    manifest = TRY(load_manifest(lock));
    // An id generated in the first pass was discarded with that manifest. If another process has
    // saved one by now, it is kept, `changed` comes back false and nothing is saved.
    changed = TRY(normalise_manifest(manifest));
    if (changed) TRY(save_manifest(lock, manifest));
  }
  return project_from_manifest(project_root(manifest_path), std::move(manifest),
                               std::move(overrides));
}

Result<ProjectConfig> reload_project(const ProjectConfig& loaded,
                                     const fs::path& manifest_reached) {
  if (!loaded.source.manifest) return clone_project_config(loaded);
  Manifest manifest = TRY(load_manifest(manifest_reached));
  // Must precede normalise_manifest, which would otherwise generate a new id on each reload and
  // make the comparison below fail.
  if (!manifest.project_id || trim_unicode_whitespace(*manifest.project_id).empty()) {
    manifest.project_id = loaded.project_id;
  }
  const ProjectOverrides& overrides = loaded.source.overrides;
  TRY(parse_codepoint_start(overrides.codepoint_start ? *overrides.codepoint_start
                                                      : manifest.codepoint_start));
  // Whether it changed is ignored, as a reload does not write. Normalising still matters, because
  // the manifest kept in `loaded` is in normalised form and the two are compared next.
  TRY(normalise_manifest(manifest));
  if (manifest == *loaded.source.manifest) return clone_project_config(loaded);
  return project_from_manifest(loaded.root, std::move(manifest), loaded.source.overrides);
}

}  // namespace tallowick
