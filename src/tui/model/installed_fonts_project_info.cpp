// What the project that installed a font tells about it: its animations as
// recorded at install time (with the frames of the current build when there
// are any) and the blocks of its built glyph sample, each summarised from the
// project's glyph map.
#include "tui/model/installed_fonts.h"

#include <set>
#include <utility>

#include "base/text.h"
#include "install/install_metadata.h"
#include "install/installed_fonts.h"
#include "platform/canonical_path.h"
#include "platform/file_io.h"
#include "tui/model/selection_queries.h"  // grayscale_label

namespace tallowick {

namespace {

namespace fs = std::filesystem;

// The project behind an install record that has a sample to show.
struct RecordedProject {
  InstalledFontMetadataRecord record;
  Manifest manifest;
  fs::path out_dir;    // the manifest's folder joined with its out_dir
  std::string sample;  // glyph-sample.txt, trailing white space removed
};

// The text of a file of the build folder. Only a regular file is opened
// (without blocking), so a FIFO or a device there never stalls the UI thread;
// anything that is not UTF-8 text counts as unreadable.
std::optional<std::string> read_build_text(const fs::path& path) {
  Result<std::string> bytes = read_file_bytes(path, kStateFileSizeLimit);
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::string_view trim_end(std::string_view text) {
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.empty()) return trimmed;
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

bool names_font(const InstallRecordView& view, const fs::path& ttf_path,
                const std::optional<fs::path>& canonical_ttf) {
  if (paths_match(fs::path(view.record.installed_ttf), ttf_path)) return true;
  return canonical_ttf && view.canonical_ttf && paths_match(*view.canonical_ttf, *canonical_ttf);
}

// The project of one record that names the font, when it has a sample.
std::optional<RecordedProject> recorded_project(const InstalledFontMetadataRecord& record) {
  const fs::path manifest_path(record.manifest_path);
  Result<Manifest> manifest = load_manifest(manifest_path);
  if (!manifest) return std::nullopt;
  fs::path folder = manifest_path.parent_path();
  if (folder.empty()) folder = ".";
  fs::path out_dir = folder / manifest->out_dir;
  std::optional<std::string> sample = read_build_text(out_dir / "glyph-sample.txt");
  if (!sample) return std::nullopt;
  std::string trimmed(trim_end(*sample));
  if (trimmed.empty()) return std::nullopt;
  return RecordedProject{record, std::move(*manifest), std::move(out_dir), std::move(trimmed)};
}

std::vector<std::string> split_paragraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  std::size_t start = 0;
  for (std::size_t at = text.find("\n\n"); at != std::string_view::npos;
       at = text.find("\n\n", start)) {
    paragraphs.emplace_back(text.substr(start, at - start));
    start = at + 2;
  }
  paragraphs.emplace_back(text.substr(start));
  return paragraphs;
}

// What the project's glyph map gives: the frames of the current build by
// animation name, and the glyphs by code point. Both are empty / absent when
// the map cannot be read. The manifest was loaded once for the record; the
// frames and the glyph records are both made from it and one read of the map.
struct ProjectGlyphs {
  std::map<std::string, std::vector<std::string>> frames_by_animation;
  std::optional<SampleGlyphMap> glyphs;
};

ProjectGlyphs read_project_glyphs(const RecordedProject& project) {
  ProjectGlyphs out;
  std::optional<std::string> text = read_build_text(project.out_dir / "glyph-map.json");
  if (!text) return out;
  Result<std::vector<MappingEntry>> entries = deserialize_glyph_map(*text);
  if (!entries) return out;

  GlyphMapIndex index;
  for (const MappingEntry& entry : *entries) index[entry.source_file] = entry.codepoint;
  for (AnimationFrameTexts& animation : collect_sample_rows(project.manifest.animations, index)) {
    out.frames_by_animation[std::move(animation.name)] = std::move(animation.frames);
  }

  SampleGlyphMap glyphs;
  for (SampleGlyphInfo& info : parse_sample_codepoints(
           *entries, project.manifest.threshold_overrides, project.manifest.threshold)) {
    const char32_t codepoint = info.codepoint;
    glyphs[codepoint] = std::move(info);
  }
  out.glyphs = std::move(glyphs);
  return out;
}

std::string threshold_text(const InstalledAnimationSnapshotRecord& snapshot) {
  if (snapshot.variable_threshold) return "var. threshold";
  if (snapshot.uniform_threshold) return std::to_string(*snapshot.uniform_threshold);
  return "n/a";
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Adds one animation's line, frames and details; its frames join the frame
// texts that the sample rows leave out.
void add_animation(InstalledFontProjectInfo& info, const InstalledAnimationSnapshotRecord& snapshot,
                   const ProjectGlyphs& project, std::set<std::string>& frame_texts) {
  const std::string kind(animation_type_text(snapshot.type));
  auto current = project.frames_by_animation.find(snapshot.name);
  const std::vector<std::string>& frames =
      current != project.frames_by_animation.end() && !current->second.empty()
          ? current->second
          : snapshot.frame_blocks;
  const std::string gray = grayscale_label(snapshot.grayscale_processing);
  const std::string threshold = threshold_text(snapshot);
  const std::string fps = std::to_string(snapshot.fps);
  for (const std::string& frame : frames) {
    frame_texts.emplace(trim_unicode_whitespace(frame));
  }
  info.animation_lines.push_back("Animation: " + snapshot.name + " (" + kind + ", " + fps +
                                 " fps, " + std::to_string(frames.size()) + " frames, " + gray +
                                 ", th " + threshold + ")");
  std::string details = "name: " + snapshot.name + "\ntype: " + kind + "\nfps: " + fps +
                        "\ngrayscale: " + gray + "\nthreshold: " + threshold;
  if (!frames.empty()) details += "\n" + joined(frames, "\n\n");
  info.animation_details.push_back(std::move(details));
  info.animation_frames.push_back({frames, snapshot.fps});
}

std::set<char32_t> characters_of(const std::set<std::string>& texts) {
  std::set<char32_t> out;
  for (const std::string& text : texts) {
    std::size_t pos = 0;
    char32_t c = 0;
    while (pos < text.size()) {
      if (!utf8_next(text, pos, c)) {
        ++pos;
        continue;
      }
      if (!is_unicode_whitespace(c)) out.insert(c);
    }
  }
  return out;
}

}  // namespace

Result<std::vector<InstallRecordView>> read_install_records(const fs::path& managed_dir) {
  std::vector<InstallRecordView> records;
  for (const fs::path& metadata_path : TRY(list_install_metadata_paths(managed_dir))) {
    Result<std::string> text = read_file_bytes(metadata_path, kStateFileSizeLimit);
    if (!text) continue;
    Result<InstalledFontMetadataRecord> record = deserialize_installed_font_metadata_record(*text);
    if (!record) continue;
    std::optional<fs::path> canonical = canonical_path(fs::path(record->installed_ttf));
    records.push_back({std::move(*record), std::move(canonical)});
  }
  return records;
}

Result<std::optional<InstalledFontProjectInfo>> read_installed_font_project_info(
    const fs::path& managed_dir, const fs::path& ttf_path) {
  return read_installed_font_project_info(TRY(read_install_records(managed_dir)), ttf_path);
}

std::optional<InstalledFontProjectInfo> read_installed_font_project_info(
    const std::vector<InstallRecordView>& records, const fs::path& ttf_path) {
  const std::optional<fs::path> canonical_ttf = canonical_path(ttf_path);
  std::optional<RecordedProject> project;
  for (const InstallRecordView& view : records) {
    if (!names_font(view, ttf_path, canonical_ttf)) continue;
    project = recorded_project(view.record);
    if (project) break;
  }
  if (!project) return std::nullopt;

  const ProjectGlyphs glyphs = read_project_glyphs(*project);
  InstalledFontProjectInfo info;
  std::set<std::string> frame_texts;
  for (const InstalledAnimationSnapshotRecord& snapshot : project->record.animation_snapshots) {
    add_animation(info, snapshot, glyphs, frame_texts);
  }
  const std::vector<std::string> blocks = filter_sample_blocks(
      split_paragraphs(project->sample), frame_texts, characters_of(frame_texts));
  info.sample_rows = build_installed_font_samples(blocks, glyphs.glyphs);
  return info;
}

std::optional<SampleRow> summarize_glyph_kinds(std::string_view block,
                                               const SampleGlyphMap& glyphs) {
  std::vector<const SampleGlyphInfo*> known;
  std::size_t pos = 0;
  char32_t c = 0;
  while (pos < block.size()) {
    if (!utf8_next(block, pos, c)) {
      ++pos;
      continue;
    }
    if (is_unicode_whitespace(c)) continue;
    if (auto it = glyphs.find(c); it != glyphs.end()) known.push_back(&it->second);
  }
  if (known.empty()) return std::nullopt;

  std::set<std::optional<uint8_t>> thresholds;
  for (const SampleGlyphInfo* glyph : known) thresholds.insert(glyph->threshold);
  const std::optional<uint8_t> only =
      thresholds.size() == 1 ? *thresholds.begin() : std::optional<uint8_t>();
  const std::string threshold = only ? std::to_string(*only) : "var. threshold";

  std::string title;
  std::string kind;
  if (block.find('\n') != std::string_view::npos) {
    const std::string& key = known.front()->source_file;
    if (auto tile = parse_compose_tile_key(key)) {
      title = "Grid: " + tile->source;
      kind = "grid, " + std::to_string(tile->rows) + "x" + std::to_string(tile->cols);
    } else {
      std::size_t lines = 1;
      for (std::size_t i = 0; i + 1 < block.size(); ++i) lines += block[i] == '\n' ? 1 : 0;
      title = "Grid: " + key;
      kind = "grid, " + std::to_string(lines) + "x1";
    }
  } else if (known.size() == 1) {
    title = "Glyph: " + known.front()->glyph_name;
    kind = "standard, 1 glyph";
  } else {
    title = "Glyphs: ";
    for (std::size_t i = 0; i < known.size() && i < 3; ++i) {
      if (i > 0) title += ", ";
      title += known[i]->glyph_name;
    }
    if (known.size() > 3) title += ", +" + std::to_string(known.size() - 3) + " more";
    kind = "standard, " + std::to_string(known.size()) + " glyphs";
  }
  SampleRow row;
  row.label = title + " (" + kind + ", gray n/a, th " + threshold + ")";
  row.text = std::string(block);
  row.detail = row.label + "\n\n" + row.text;
  return row;
}

}  // namespace tallowick
