/*
 * Builds a record of each animation in a manifest, with its frames already turned into text blocks
 * of glyph characters, and converts such records to and from JSON. Collection loads the manifest
 * and then the glyph map beside it, and passes one lookup and one shrinking tile budget through
 * the animations in manifest order. Standard frames become one character or a missing marker; grid
 * frames become lines of tiles, or an empty block when too large. The writers omit unset optional
 * values, and the readers mark those same keys as not required. Two record types share one reader
 * template, and read errors travel back as failed results.
 */
#include "install/animation_snapshots.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>

#include "base/text.h"
#include "base/utf8.h"
#include "install/font_install_support.h"
#include "install/glyph_lock_records.h"
#include "platform/file_io.h"
#include "project/codepoint.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

// Tiles looked up over all animations of one install; past it grid frames are
// recorded as empty blocks. Real grids stay far below it.
constexpr uint64_t kMaxSnapshotTilesPerInstall = uint64_t{1} << 18;

// One optional "+", then one or more ASCII digits, fitting 64 bits.
std::optional<uint64_t> parse_tile_number(std::string_view text) {
  // Only one sign is dropped, so "+12" gives 12 while "++12" fails in the loop at the second plus.
  // A lone "+" leaves nothing and is refused just below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 passes and gives exactly UINT64_MAX; digit 6 lowers the limit
    // to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The character of a code-point text, or nullopt when the text does not parse.
std::optional<std::string> glyph_character(const std::string& codepoint_text) {
  auto cp = parse_codepoint_start(codepoint_text);
  if (!cp) return std::nullopt;
  std::string character;
  append_utf8(character, *cp);
  return character;
}

using TileParts = std::tuple<std::string, uint64_t, uint64_t, uint64_t, uint64_t>;

// The glyph map as the snapshots read it: source key to code-point text, and for
// every tile key that parses, its parts to the first such key in byte order.
struct GlyphLookup {
  std::map<std::string, std::string> by_source;
  // The pointers refer to strings owned by by_source. Moving the struct keeps them valid because
  // map nodes stay in place, but a copy would still point into the original, and erasing a
  // by_source entry would leave its pointer dangling.
  std::map<TileParts, const std::string*> by_tile;
};

// Returns nullopt when the map can't be read within the size limit, isn't valid UTF-8 or doesn't
// deserialize. An empty but well-formed map is still a usable lookup.
std::optional<GlyphLookup> load_glyph_lookup(const fs::path& manifest_path,
                                             const Manifest& manifest) {
  fs::path folder = manifest_path.parent_path();
  // A manifest path that is a bare file name has an empty parent, which here means the working
  // directory.
  if (folder.empty()) folder = ".";
  fs::path map_path = folder / manifest.out_dir / "glyph-map.json";
  auto bytes = read_file_bytes(map_path, kStateFileSizeLimit);
  if (!bytes || !utf8_valid(*bytes)) return std::nullopt;
  auto entries = deserialize_glyph_map(*bytes);
  if (!entries) return std::nullopt;
  GlyphLookup lookup;
  // When a source file appears twice, the later entry replaces the earlier one. The tile index is
  // built in a second pass so that it walks the keys in sorted order.
  for (auto& entry : *entries) lookup.by_source[entry.source_file] = std::move(entry.codepoint);
  for (const auto& [key, codepoint] : lookup.by_source) {
    if (auto parts = parse_compose_tile_key(key)) {
      // emplace keeps the entry already there, so the lowest key in byte order wins.
      // "a#compose:+2x2:0:0" and "a#compose:2x2:0:0" have equal parts, and the first is kept
      // because '+' sorts before '2'.
      lookup.by_tile.emplace(
          TileParts{parts->source, parts->rows, parts->cols, parts->row, parts->col}, &codepoint);
    }
  }
  return lookup;
}

// An override for the exact source name wins over the manifest-wide threshold.
uint8_t effective_threshold(const Manifest& manifest, const std::string& source) {
  auto it = manifest.threshold_overrides.find(source);
  return it == manifest.threshold_overrides.end() ? manifest.threshold : it->second;
}

std::string missing_marker(const std::string& frame) { return "[missing:" + frame + "]"; }

// Tries the frame text as an exact key first, then by its tile parts, so a frame
// "a#compose:02x2:0:1" still finds a map key "a#compose:2x2:0:1". An exact hit whose code point
// does not parse gives the missing marker at once, without trying the tile parts.
std::string standard_block(const GlyphLookup& lookup, const std::string& frame) {
  if (auto it = lookup.by_source.find(frame); it != lookup.by_source.end()) {
    return glyph_character(it->second).value_or(missing_marker(frame));
  }
  auto parts = parse_compose_tile_key(frame);
  if (!parts) return missing_marker(frame);
  auto it = lookup.by_tile.find({parts->source, parts->rows, parts->cols, parts->row, parts->col});
  if (it == lookup.by_tile.end()) return missing_marker(frame);
  return glyph_character(*it->second).value_or(missing_marker(frame));
}

// Looks up one key per tile, in the plain spelling built here; the index by parts is not
// consulted. Here columns is the already doubled count. For frame "f", 2 rows and 4 columns, the
// keys run from "f#compose:2x4:0:0" to "f#compose:2x4:1:3", giving two lines of four characters
// with one newline between them.
std::string grid_block(const GlyphLookup& lookup, const std::string& frame, uint64_t rows,
                       uint64_t columns) {
  std::string block;
  for (uint64_t r = 0; r < rows; ++r) {
    if (r > 0) block += '\n';
    for (uint64_t c = 0; c < columns; ++c) {
      std::string key = fmt::format("{}#compose:{}x{}:{}:{}", frame, rows, columns, r, c);
      auto it = lookup.by_source.find(key);
      std::optional<std::string> ch;
      if (it != lookup.by_source.end()) ch = glyph_character(it->second);
      // A tile without a usable glyph becomes a space, so the tiles after it keep their column.
      block += ch ? *ch : std::string(" ");
    }
  }
  return block;
}

// tile_budget is shared with the other animations of the same install and is reduced here as grid
// frames are rendered.
InstalledAnimationSnapshot snapshot_of(const Manifest& manifest, const AnimationDef& animation,
                                       const GlyphLookup& lookup, uint64_t& tile_budget) {
  InstalledAnimationSnapshot snapshot;
  snapshot.name = animation.name;
  snapshot.type = animation.type;
  snapshot.fps = animation.fps;
  snapshot.grayscale_processing = animation.grayscale_processing;
  std::set<uint8_t> thresholds;
  std::set<std::string> sources;
  // Tile keys are cut back to their source first, since thresholds are looked up by source;
  // several tiles of one picture count once.
  for (const auto& frame : animation.frames) sources.insert(compose_key_source(frame));
  for (const auto& source : sources) thresholds.insert(effective_threshold(manifest, source));
  // Thresholds 128 and 128 give a uniform 128; 128 and 90 set only the variable flag. An animation
  // without frames sets neither.
  if (thresholds.size() == 1) snapshot.uniform_threshold = *thresholds.begin();
  snapshot.variable_threshold = thresholds.size() > 1;

  // Checked sizes: rows x (2 x cols) tiles per frame; a frame costs at least one
  // step per line, so rows alone count when there are no columns.
  uint64_t rows = animation.rows.value_or(1);
  uint64_t cols = animation.cols.value_or(1);
  // Each check guards the arithmetic after it: the first keeps cols * 2 from wrapping, the next
  // keeps rows * per_line from wrapping. With 3 rows and 5 cols, columns is 10 and cost is 30. If
  // a check fails, cost stays 0, so it must not be read without grid_fits.
  bool grid_fits = cols <= UINT64_MAX / 2;
  uint64_t columns = grid_fits ? cols * 2 : 0;
  uint64_t cost = 0;
  // The minimum of one also keeps the division below from dividing by zero.
  uint64_t per_line = std::max<uint64_t>(columns, 1);
  grid_fits = grid_fits && rows <= UINT64_MAX / per_line;
  if (grid_fits) cost = rows * per_line;
  grid_fits = grid_fits && cost <= kMaxSnapshotTilesPerFrame;

  // Each frame adds exactly one block, so block indexes match frame indexes even for missing or
  // oversized frames.
  for (const auto& frame : animation.frames) {
    if (animation.type == AnimationType::Standard) {
      snapshot.frame_blocks.push_back(standard_block(lookup, frame));
    } else if (grid_fits && cost <= tile_budget) {
      // Only rendered grid frames are charged. At cost 30, the full budget of 262144 covers 8738
      // frames and leaves 4, so the next such frame gets an empty block, though a later animation
      // with cost 4 or less would still fit.
      tile_budget -= cost;
      snapshot.frame_blocks.push_back(grid_block(lookup, frame, rows, columns));
    } else {
      snapshot.frame_blocks.emplace_back();
    }
  }
  return snapshot;
}

}  // namespace

// Splits at the first marker, so "a.png#compose:2x4:1:3" gives source "a.png", rows 2, cols 4, row
// 1, col 3. The numbers are only parsed: zero sizes and positions outside the grid are accepted,
// and the source may be empty.
std::optional<ComposeTileKey> parse_compose_tile_key(std::string_view key) {
  constexpr std::string_view kMarker = "#compose:";
  size_t marker = key.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view rest = key.substr(marker + kMarker.size());
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view size = rest.substr(0, colon);
  std::string_view position = rest.substr(colon + 1);
  size_t x = size.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  size_t second_colon = position.find(':');
  if (second_colon == std::string_view::npos) return std::nullopt;
  // Without a separator, find returns npos and substr keeps the whole text. With one, the rest is
  // ignored, so a position of "1:3:9" reads as row 1, col 3.
  auto first_piece = [](std::string_view text, char sep) { return text.substr(0, text.find(sep)); };
  auto rows = parse_tile_number(size.substr(0, x));
  auto cols = parse_tile_number(first_piece(size.substr(x + 1), 'x'));
  auto row = parse_tile_number(position.substr(0, second_colon));
  auto col = parse_tile_number(first_piece(position.substr(second_colon + 1), ':'));
  if (!rows || !cols || !row || !col) return std::nullopt;
  return ComposeTileKey{std::string(key.substr(0, marker)), *rows, *cols, *row, *col};
}

// Cuts at the first marker whether or not the rest parses as a tile key; a key without a marker
// comes back whole.
std::string compose_key_source(std::string_view key) {
  return std::string(key.substr(0, key.find("#compose:")));
}

// An unreadable manifest, a manifest without animations and an unusable glyph map all give the
// same empty list, so callers can't tell them apart from the result.
std::vector<InstalledAnimationSnapshot> collect_animation_snapshots(const fs::path& manifest_path) {
  auto manifest = load_manifest(manifest_path);
  if (!manifest) return {};
  if (manifest->animations.empty()) return {};
  auto lookup = load_glyph_lookup(manifest_path, *manifest);
  if (!lookup) return {};
  std::vector<InstalledAnimationSnapshot> snapshots;
  // One budget for the whole run: earlier animations in the manifest draw on it first.
  uint64_t tile_budget = kMaxSnapshotTilesPerInstall;
  for (const auto& animation : manifest->animations) {
    snapshots.push_back(snapshot_of(*manifest, animation, *lookup, tile_budget));
  }
  return snapshots;
}

// The two words must stay in step with those accepted by deserialize_animation_type. Any value
// other than Grid is written as "standard".
void serialize_animation_type(nlohmann::ordered_json& object, std::string_view key,
                              AnimationType type) {
  object[std::string(key)] = type == AnimationType::Grid ? "grid" : "standard";
}

// The ordered JSON type keeps keys in insertion order, so the order of these assignments is the
// order in the output. The key names must match the field tables of the readers below.
nlohmann::ordered_json serialize_animation_import_processing_options(
    const AnimationImportProcessingOptions& options) {
  nlohmann::ordered_json grayscale = nlohmann::ordered_json::object();
  grayscale["brightness"] = options.grayscale.brightness;
  grayscale["contrast"] = options.grayscale.contrast;
  grayscale["gamma_percent"] = options.grayscale.gamma_percent;
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["grayscale_enabled"] = options.grayscale_enabled;
  object["grayscale"] = std::move(grayscale);
  return object;
}

nlohmann::ordered_json serialize_installed_animation_snapshot(
    const InstalledAnimationSnapshot& snapshot) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["name"] = snapshot.name;
  serialize_animation_type(object, "type", snapshot.type);
  object["fps"] = snapshot.fps;
  // Unset values leave their key out rather than writing null, and variable_threshold appears only
  // when true. frame_blocks is written even when empty, because the strict reader requires it.
  if (snapshot.grayscale_processing) {
    object["grayscale_processing"] =
        serialize_animation_import_processing_options(*snapshot.grayscale_processing);
  }
  if (snapshot.uniform_threshold) object["uniform_threshold"] = *snapshot.uniform_threshold;
  if (snapshot.variable_threshold) object["variable_threshold"] = true;
  object["frame_blocks"] = snapshot.frame_blocks;
  return object;
}

namespace {

// A signed 16-bit integer; the reader has unsigned widths only.
Result<int16_t> read_i16(const JsonValue& value) {
  // Fractions and exponents are refused up front as a wrong type, so "1e2" is not taken as 100.
  if (value.kind != JsonKind::Number || value.text.find_first_of(".eE") != std::string::npos) {
    return fail(json_invalid_type(value, "i16"));
  }
  // Parsing into 64 bits lets 40000 be read in full and then refused by the range check. Numbers
  // too large even for 64 bits are caught through ec, with the same message.
  int64_t parsed = 0;
  const char* begin = value.text.data();
  const char* end = begin + value.text.size();
  auto [ptr, ec] = std::from_chars(begin, end, parsed);
  if (ec != std::errc() || ptr != end || parsed < INT16_MIN || parsed > INT16_MAX) {
    return fail(json_error(fmt::format("invalid value: integer `{}`, expected i16", value.text),
                           value.begin));
  }
  return static_cast<int16_t>(parsed);
}

// Both snapshot records have the same seven fields; only whether
// `frame_blocks` must be present differs.
template <class Snapshot>
Result<Snapshot> read_snapshot(const JsonValue& value, std::string_view record,
                               JsonPresence frame_blocks_presence) {
  // The position in this table is the field number the switch below receives, so entries and cases
  // must be reordered or added together.
  const JsonField fields[] = {
      {"name"},
      {"type"},
      {"fps"},
      {"grayscale_processing", JsonPresence::Optional},
      {"uniform_threshold", JsonPresence::Optional},
      {"variable_threshold", JsonPresence::Defaulted},
      {"frame_blocks", frame_blocks_presence},
  };
  Snapshot out;
  auto present =
      json_read_record(value, record, fields, [&](size_t field, const JsonValue& v) -> Status {
        switch (field) {
          case 0:
            out.name = TRY(json_read_string(v));
            break;
          case 1:
            out.type = TRY(deserialize_animation_type(v));
            break;
          case 2:
            out.fps = TRY(json_read_u8(v));
            break;
          case 3:
            out.grayscale_processing = TRY(deserialize_grayscale_processing(v));
            break;
          case 4:
            out.uniform_threshold = TRY(json_read_optional<uint8_t>(v, json_read_u8));
            break;
          case 5:
            out.variable_threshold = TRY(json_read_bool(v));
            break;
          case 6:
            out.frame_blocks = TRY(json_read_list<std::string>(v, json_read_string));
            break;
        }
        return {};
      });
  // A partly filled out is dropped here; callers get either a whole record or the error.
  if (!present) return fail(std::move(present).error());
  return out;
}

}  // namespace

// The match is exact and case-sensitive, so "Grid" is refused. A non-string is reported as a wrong
// type, an unknown word as an unknown variant at its position in the input.
Result<AnimationType> deserialize_animation_type(const JsonValue& value) {
  if (value.kind != JsonKind::String) return fail(json_invalid_type(value, "enum AnimationType"));
  if (value.text == "standard") return AnimationType::Standard;
  if (value.text == "grid") return AnimationType::Grid;
  return fail(json_error(
      fmt::format("unknown variant `{}`, expected `standard` or `grid`", value.text), value.begin));
}

// Brightness and contrast may be negative and go through the signed reader; gamma_percent is read
// as unsigned 16-bit. The case numbers follow the order of kFields.
Result<AnimationGrayscaleOptions> deserialize_animation_grayscale_options(const JsonValue& value) {
  static constexpr JsonField kFields[] = {{"brightness"}, {"contrast"}, {"gamma_percent"}};
  AnimationGrayscaleOptions out;
  auto present = json_read_record(value, "AnimationGrayscaleOptions", kFields,
                                  [&](size_t field, const JsonValue& v) -> Status {
                                    switch (field) {
                                      case 0:
                                        out.brightness = TRY(read_i16(v));
                                        break;
                                      case 1:
                                        out.contrast = TRY(read_i16(v));
                                        break;
                                      case 2:
                                        out.gamma_percent = TRY(json_read_u16(v));
                                        break;
                                    }
                                    return {};
                                  });
  if (!present) return fail(std::move(present).error());
  return out;
}

Result<AnimationImportProcessingOptions> deserialize_animation_import_processing_options(
    const JsonValue& value) {
  static constexpr JsonField kFields[] = {{"grayscale_enabled"}, {"grayscale"}};
  AnimationImportProcessingOptions out;
  auto present = json_read_record(value, "AnimationImportProcessingOptions", kFields,
                                  [&](size_t field, const JsonValue& v) -> Status {
                                    // With two fields, anything but index 0 is the nested
                                    // grayscale object; a third field would need its own branch.
                                    if (field == 0) {
                                      out.grayscale_enabled = TRY(json_read_bool(v));
                                    } else {
                                      out.grayscale =
                                          TRY(deserialize_animation_grayscale_options(v));
                                    }
                                    return {};
                                  });
  if (!present) return fail(std::move(present).error());
  return out;
}

// The result has two layers: a failed Result means malformed input, while a successful one may
// still hold an empty optional.
Result<std::optional<AnimationImportProcessingOptions>> deserialize_grayscale_processing(
    const JsonValue& value) {
  return json_read_optional<AnimationImportProcessingOptions>(
      value, deserialize_animation_import_processing_options);
}

// The strict form: input without frame_blocks is an error.
Result<InstalledAnimationSnapshot> deserialize_installed_animation_snapshot(
    const JsonValue& value) {
  return read_snapshot<InstalledAnimationSnapshot>(value, "InstalledAnimationSnapshot",
                                                   JsonPresence::Required);
}

// The lenient form: frame_blocks may be absent, while the other fields follow the same rules as in
// the strict form.
Result<InstalledAnimationSnapshotRecord> deserialize_installed_animation_snapshot_record(
    const JsonValue& value) {
  return read_snapshot<InstalledAnimationSnapshotRecord>(value, "InstalledAnimationSnapshotRecord",
                                                         JsonPresence::Defaulted);
}

// Applies the strict reader to the elements, so each one must carry frame_blocks.
Result<std::vector<InstalledAnimationSnapshot>> visit_installed_animation_snapshot_seq(
    const JsonValue& array) {
  return json_read_list<InstalledAnimationSnapshot>(array,
                                                    deserialize_installed_animation_snapshot);
}

// The list counterpart of the lenient reader, accepting elements that have no frame_blocks.
Result<std::vector<InstalledAnimationSnapshotRecord>> visit_installed_animation_snapshot_record_seq(
    const JsonValue& array) {
  return json_read_list<InstalledAnimationSnapshotRecord>(
      array, deserialize_installed_animation_snapshot_record);
}

}  // namespace tallowick
