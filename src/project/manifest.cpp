/*
 * Turns TOML text into a Manifest and back, and guards the file on disk while it is edited.
 * Loading reads the bytes under a size limit, checks UTF-8, scans the nesting depth, parses, and
 * maps the tree onto records, stopping at the first failure. Saving checks that the values fit
 * TOML, builds the whole text in memory and only then replaces the file. An edit takes the lock
 * first, then loads and saves through it; those overloads reach the file by way of the held
 * project folder, while their errors name the project's own path.
 */
#include "project/manifest.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"
#include "project/aside_folders.h"
#include "project/error_contexts.h"
#include "project/held_path_texts.h"
#include "project/toml_nesting.h"

namespace tallowick {

namespace fs = std::filesystem;

// --- enumerations ---------------------------------------------------------------

std::string_view animation_type_text(AnimationType type) {
  return type == AnimationType::Grid ? "grid" : "standard";
}

std::string_view animation_type_display_text(AnimationType type) {
  return type == AnimationType::Grid ? "Grid" : "Standard";
}

// Matches the manifest's spelling exactly, case included: "grid" is accepted, while "Grid", the
// display text, gives nullopt.
std::optional<AnimationType> parse_animation_type(std::string_view text) {
  if (text == "standard") return AnimationType::Standard;
  if (text == "grid") return AnimationType::Grid;
  return std::nullopt;
}

std::string_view bleed_level_text(BleedLevel level) {
  switch (level) {
    case BleedLevel::Off:
      return "off";
    case BleedLevel::Weak:
      return "weak";
    case BleedLevel::Strong:
      return "strong";
  }
  // Only a value outside the three enumerators gets here.
  return "off";
}

std::optional<BleedLevel> parse_bleed_level(std::string_view text) {
  if (text == "off") return BleedLevel::Off;
  if (text == "weak") return BleedLevel::Weak;
  if (text == "strong") return BleedLevel::Strong;
  return std::nullopt;
}

// --- reading --------------------------------------------------------------------

namespace {

// Maps a parsed TOML document onto the records, wording each failure with the
// place in the text where it happened.
class Mapper {
 public:
  // Keeps a view, not a copy: the text must outlive the mapper and must start at the same byte
  // that the reported positions count from.
  explicit Mapper(std::string_view text) : text_(text) {}

  // "TOML parse error at line L, column C", the line with a marker under the
  // column, then the message. Without a known place, the message alone.
  Error at(const toml::source_region& where, std::string_view message) const {
    return at(where.begin.line, where.begin.column, message);
  }

  Error at(uint32_t line, uint32_t column, std::string_view message) const {
    // toml++ counts lines from 1 and uses 0 for an unknown place, so there is no line to quote.
    if (line == 0) return Error(std::string(message));
    const std::string_view source = line_text(line);
    const std::string number = std::to_string(line);
    const std::string gutter(number.size(), ' ');
    std::string marker;
    std::size_t pos = 0;
    char32_t cp = 0;
    // Steps by character, not by byte, and repeats tabs as tabs, so the caret lands under the
    // column as the source line is displayed. Column 5 of `a = x` gives four blanks and then the
    // caret, under the `x`. If the line ends earlier, the caret stands after its last character.
    for (uint32_t col = 1; col < column && utf8_next(source, pos, cp); ++col) {
      marker += cp == '\t' ? '\t' : ' ';
    }
    marker += '^';
    return Error(fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}\n{}",
                             line, column, gutter, number, source, gutter, marker, message));
  }

  // A missing key has no node of its own, so the error points at the table that lacks it.
  Result<const toml::node*> required(const toml::table& table, std::string_view key) const {
    if (const toml::node* node = table.get(key)) return node;
    return fail(at(table.source(), fmt::format("missing field `{}`", key)));
  }

  Result<int64_t> required_integer(const toml::table& table, std::string_view key, int64_t min,
                                   int64_t max, std::string_view type_name) const {
    const toml::node* node = TRY(required(table, key));
    return integer(*node, min, max, type_name);
  }

  Result<std::string> required_string(const toml::table& table, std::string_view key) const {
    const toml::node* node = TRY(required(table, key));
    return string(*node);
  }

  // Both bounds are inclusive and are checked on the 64-bit value, so callers can narrow the
  // result with a plain cast: with bounds 0 and 255, the value 256 fails here instead of wrapping
  // to 0. A float such as 12.0 is a wrong type and is not converted.
  Result<int64_t> integer(const toml::node& node, int64_t min, int64_t max,
                          std::string_view type_name) const {
    const auto* value = node.as_integer();
    if (!value) return fail(invalid_type(node, type_name));
    const int64_t v = value->get();
    if (v < min || v > max) {
      return fail(
          at(node.source(), fmt::format("invalid value: integer `{}`, expected {}", v, type_name)));
    }
    return v;
  }

  Result<std::string> string(const toml::node& node) const {
    if (const auto* value = node.as_string()) return value->get();
    return fail(invalid_type(node, "a string"));
  }

  Result<bool> boolean(const toml::node& node) const {
    if (const auto* value = node.as_boolean()) return value->get();
    return fail(invalid_type(node, "a boolean"));
  }

  // The pointer leads into the parsed tree and is valid only while the root table lives.
  Result<const toml::table*> table(const toml::node& node, std::string_view expected) const {
    if (const auto* value = node.as_table()) return value;
    return fail(invalid_type(node, expected));
  }

  Result<const toml::array*> array(const toml::node& node) const {
    if (const auto* value = node.as_array()) return value;
    return fail(invalid_type(node, "a sequence"));
  }

  Error invalid_type(const toml::node& node, std::string_view expected) const {
    return at(node.source(),
              fmt::format("invalid type: {}, expected {}", describe(node), expected));
  }

  // A value that is no string fails as a wrong type; a string with an unknown spelling fails as an
  // unknown variant and is quoted in the message.
  Result<AnimationType> animation_type(const toml::node& node) const {
    const auto* value = node.as_string();
    if (!value) return fail(invalid_type(node, "enum AnimationType"));
    if (auto type = parse_animation_type(value->get())) return *type;
    return fail(at(node.source(), fmt::format("unknown variant `{}`, expected `standard` or `grid`",
                                              value->get())));
  }

  Result<BleedLevel> bleed_level(const toml::node& node) const {
    const auto* value = node.as_string();
    if (!value) return fail(invalid_type(node, "enum BleedLevel"));
    if (auto level = parse_bleed_level(value->get())) return *level;
    return fail(at(node.source(),
                   fmt::format("unknown variant `{}`, expected one of `off`, `weak`, `strong`",
                               value->get())));
  }

  // A composition's bleed: true is weak, false is off, else a level's text.
  Result<BleedLevel> legacy_bleed_level(const toml::node& node) const {
    if (const auto* flag = node.as_boolean())
      return flag->get() ? BleedLevel::Weak : BleedLevel::Off;
    if (const auto* value = node.as_string()) {
      if (auto level = parse_bleed_level(value->get())) return *level;
    }
    // A string that names no level and a node of any other type both end here, so "medium" and 1
    // get the same message.
    return fail(
        at(node.source(), "data did not match any variant of untagged enum LegacyBleedLevel"));
  }

 private:
  // Finds the line by scanning from the start of the text, which is paid for only when an error is
  // worded. The result has no line ending, and a line past the last one gives an empty view.
  std::string_view line_text(uint32_t line) const {
    std::size_t start = 0;
    for (uint32_t n = 1; n < line; ++n) {
      const std::size_t nl = text_.find('\n', start);
      if (nl == std::string_view::npos) return {};
      start = nl + 1;
    }
    std::size_t end = text_.find('\n', start);
    if (end == std::string_view::npos) end = text_.size();
    // Drops the CR of a CRLF ending. The `end > start` test keeps an empty line from looking at
    // the byte before it, which belongs to the previous line or, at offset 0, does not exist.
    if (end > start && text_[end - 1] == '\r') --end;
    return text_.substr(start, end - start);
  }

  // The `as_...` results are used without a null check because each case has already established
  // the node's type.
  static std::string describe(const toml::node& node) {
    switch (node.type()) {
      case toml::node_type::string:
        return fmt::format("string \"{}\"", node.as_string()->get());
      case toml::node_type::integer:
        return fmt::format("integer `{}`", node.as_integer()->get());
      case toml::node_type::floating_point:
        return fmt::format("floating point `{}`", node.as_floating_point()->get());
      case toml::node_type::boolean:
        return fmt::format("boolean `{}`", node.as_boolean()->get());
      case toml::node_type::date:
      case toml::node_type::time:
      case toml::node_type::date_time:
        return "datetime";
      case toml::node_type::array:
        return "sequence";
      case toml::node_type::table:
        return "map";
      case toml::node_type::none:
        break;
    }
    return "unknown value";
  }

  std::string_view text_;
};

// Bounds are int64_t, the type toml++ gives integers in, so the range checks compare values of one
// type without sign changes.
constexpr int64_t kU8Max = std::numeric_limits<uint8_t>::max();
constexpr int64_t kU16Max = std::numeric_limits<uint16_t>::max();
constexpr int64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI16Min = std::numeric_limits<int16_t>::min();
constexpr int64_t kI16Max = std::numeric_limits<int16_t>::max();

// Once the table is present all three of its keys are required. Each cast is exact because the
// range asked for is that of the type it casts to.
Result<AnimationGrayscaleOptions> map_grayscale(const Mapper& m, const toml::node& node) {
  const toml::table& t = *TRY(m.table(node, "struct AnimationGrayscaleOptions"));
  AnimationGrayscaleOptions out;
  out.brightness =
      static_cast<int16_t>(TRY(m.required_integer(t, "brightness", kI16Min, kI16Max, "i16")));
  out.contrast =
      static_cast<int16_t>(TRY(m.required_integer(t, "contrast", kI16Min, kI16Max, "i16")));
  out.gamma_percent =
      static_cast<uint16_t>(TRY(m.required_integer(t, "gamma_percent", 0, kU16Max, "u16")));
  return out;
}

// The `grayscale` table is required even when `grayscale_enabled` is false, so the settings are
// kept while the processing is off.
Result<AnimationImportProcessingOptions> map_processing(const Mapper& m, const toml::node& node) {
  const toml::table& t = *TRY(m.table(node, "struct AnimationImportProcessingOptions"));
  AnimationImportProcessingOptions out;
  const toml::node* enabled = TRY(m.required(t, "grayscale_enabled"));
  out.grayscale_enabled = TRY(m.boolean(*enabled));
  const toml::node* grayscale = TRY(m.required(t, "grayscale"));
  out.grayscale = TRY(map_grayscale(m, *grayscale));
  return out;
}

Result<CompositionDef> map_composition(const Mapper& m, const toml::node& node) {
  const toml::table& t = *TRY(m.table(node, "struct CompositionDef"));
  CompositionDef out;
  // The upper bound is that of int64_t, since the reader cannot give more, although the cast is to
  // uint64_t. The lower bound matters more: without it, -1 would turn into 18446744073709551615.
  out.rows = static_cast<uint64_t>(TRY(m.required_integer(t, "rows", 0, kI64Max, "u64")));
  out.cols = static_cast<uint64_t>(TRY(m.required_integer(t, "cols", 0, kI64Max, "u64")));
  // An absent key leaves the level that a new CompositionDef starts with; serialize_manifest
  // relies on this when it leaves levels out.
  if (const toml::node* n = t.get("horizontal_bleed"))
    out.horizontal_bleed = TRY(m.legacy_bleed_level(*n));
  if (const toml::node* n = t.get("vertical_bleed"))
    out.vertical_bleed = TRY(m.legacy_bleed_level(*n));
  return out;
}

Result<AnimationDef> map_animation(const Mapper& m, const toml::node& node) {
  const toml::table& t = *TRY(m.table(node, "struct AnimationDef"));
  AnimationDef out;
  out.name = TRY(m.required_string(t, "name"));
  const toml::node* type = TRY(m.required(t, "type"));
  out.type = TRY(m.animation_type(*type));
  out.fps = static_cast<uint8_t>(TRY(m.required_integer(t, "fps", 0, kU8Max, "u8")));
  const toml::node* frames_node = TRY(m.required(t, "frames"));
  const toml::array& frames = *TRY(m.array(*frames_node));
  for (const toml::node& frame : frames) out.frames.push_back(TRY(m.string(frame)));
  // Rows and cols are optional for both animation types, and an absent one stays unset, which is
  // different from 0.
  if (const toml::node* n = t.get("rows")) {
    out.rows = static_cast<uint64_t>(TRY(m.integer(*n, 0, kI64Max, "u64")));
  }
  if (const toml::node* n = t.get("cols")) {
    out.cols = static_cast<uint64_t>(TRY(m.integer(*n, 0, kI64Max, "u64")));
  }
  // Unlike a composition's levels, these accept only the level's text: `true` fails here as an
  // invalid type.
  if (const toml::node* n = t.get("horizontal_bleed"))
    out.horizontal_bleed = TRY(m.bleed_level(*n));
  if (const toml::node* n = t.get("vertical_bleed")) out.vertical_bleed = TRY(m.bleed_level(*n));
  if (const toml::node* n = t.get("grayscale_processing")) {
    out.grayscale_processing = TRY(map_processing(m, *n));
  }
  return out;
}

// The fields are read in a fixed order and the first failure ends the mapping, so a text with
// several missing fields reports the first of them. Keys that are not looked up here are ignored;
// they do not reach the records, and saving the result writes a text without them.
Result<Manifest> map_manifest(const Mapper& m, const toml::table& root) {
  Manifest out;
  out.input_dir = TRY(m.required_string(root, "input_dir"));
  out.out_dir = TRY(m.required_string(root, "out_dir"));
  out.font_name = TRY(m.required_string(root, "font_name"));
  out.glyph_size =
      static_cast<uint32_t>(TRY(m.required_integer(root, "glyph_size", 0, kU32Max, "u32")));
  out.threshold = static_cast<uint8_t>(TRY(m.required_integer(root, "threshold", 0, kU8Max, "u8")));
  out.codepoint_start = TRY(m.required_string(root, "codepoint_start"));
  if (const toml::node* n = root.get("project_id")) out.project_id = TRY(m.string(*n));
  if (const toml::node* n = root.get("threshold_overrides")) {
    for (const auto& [key, value] : *TRY(m.table(*n, "a map"))) {
      // The parser refuses duplicate keys, so an assignment never replaces an entry made earlier
      // in this loop.
      out.threshold_overrides[std::string(key.str())] =
          static_cast<uint8_t>(TRY(m.integer(value, 0, kU8Max, "u8")));
    }
  }
  if (const toml::node* n = root.get("invert_overrides")) {
    for (const auto& [key, value] : *TRY(m.table(*n, "a map"))) {
      out.invert_overrides[std::string(key.str())] = TRY(m.boolean(value));
    }
  }
  if (const toml::node* n = root.get("compositions")) {
    for (const auto& [key, value] : *TRY(m.table(*n, "a map"))) {
      out.compositions[std::string(key.str())] = TRY(map_composition(m, value));
    }
  }
  if (const toml::node* n = root.get("animations")) {
    for (const toml::node& item : *TRY(m.array(*n))) {
      out.animations.push_back(TRY(map_animation(m, item)));
    }
  }
  return out;
}

// Line and column (1-based, counted in characters) of a byte offset.
std::pair<uint32_t, uint32_t> line_and_column(std::string_view text, std::size_t offset) {
  uint32_t line = 1;
  uint32_t column = 1;
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < offset && utf8_next(text, pos, cp)) {
    if (cp == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  // The reader skips a byte-order mark and counts lines and columns after it;
  // so do the guard's places and the quoted lines.
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  const Mapper mapper(text);
  const TomlNestingScan scan = scan_toml_nesting(text);
  const auto too_deep = [&](std::size_t offset) {
    const auto [line, column] = line_and_column(text, offset);
    return fail(mapper.at(line, column,
                          fmt::format("keys, tables and arrays nest deeper than the limit of {} "
                                      "levels",
                                      kMaxTomlNesting)));
  };
  // The order decides which failure is reported. Nesting known to be too deep is refused before
  // the parser sees the text. Otherwise the readable part is parsed, and a syntax error in it is
  // reported with the parser's own message. Only when that part parses does a cut count as too
  // deep.
  if (scan.beyond) return too_deep(*scan.beyond);
  toml::table root;
  try {
    // The readable part begins at the same byte as the full text, so the parser's positions also
    // fit the mapper's lines. The parser throws on bad syntax, and the catch turns that into a
    // failed Result.
    root = toml::parse(text.substr(0, scan.readable));
  } catch (const toml::parse_error& e) {
    return fail(mapper.at(e.source(), e.description()));
  }
  // The reader accepted text cut where the guard stopped understanding it:
  // what follows might nest beyond the limit, so it is refused as such.
  if (scan.cut) return too_deep(*scan.cut);
  // The mapped texts are copies, so the manifest stays valid after `root` is destroyed on return.
  return map_manifest(mapper, root);
}

namespace {

// The manifest read from `file`, its errors naming it `shown`.
Result<Manifest> read_manifest(const fs::path& file, const fs::path& shown) {
  const std::string text =
      TRY_WRAP(read_file_bytes(file, kStateFileSizeLimit), context_failed_to_read_path, shown);
  // Invalid bytes are caught before parsing and reported as a failed read, with the line and
  // column of the first bad byte under the "failed to read" context.
  if (const auto bad = utf8_invalid_offset(text)) {
    const auto [line, column] = line_and_column(text, *bad);
    return fail(context_failed_to_read_path(
        Error(fmt::format("invalid UTF-8 at line {}, column {}", line, column)), shown));
  }
  return TRY_CONTEXT(parse_manifest(text), "failed to parse " + shown.string());
}

}  // namespace

// Takes no lock. An edit needs the overload below, or another process could save between this load
// and the edit's own save and have its change overwritten.
Result<Manifest> load_manifest(const fs::path& path) { return read_manifest(path, path); }

Result<Manifest> load_manifest(const ManifestLock& lock) {
  // A project deleted or moved while this process was paused past its lock's
  // age is read no more: its path may lead to another project, or to nothing.
  TRY(lock.hold.still_held());
  return read_manifest(lock.hold.reach(lock.manifest_path), lock.manifest_path);
}

// --- writing --------------------------------------------------------------------

namespace {

// The ranges are plain ASCII, so the locale has no say in what counts as a letter. An empty key is
// not bare, as TOML allows it only in quotes. A key such as `a.b` must be quoted too: written
// bare, it would read back as key `b` inside table `a`.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A TOML basic string that reads back to exactly `text`.
std::string toml_string(std::string_view text) { return quote_text(text, kTomlQuoting); }

std::string key_text(std::string_view key) {
  return is_bare_key(key) ? std::string(key) : toml_string(key);
}

// None or one item stays on a single line; two or more get a line each. The comma after the last
// item is allowed in TOML arrays, so no item needs special handling.
std::string array_text(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  if (items.size() == 1) return fmt::format("[{}]", toml_string(items.front()));
  std::string out = "[\n";
  for (const std::string& item : items) out += "    " + toml_string(item) + ",\n";
  out += "]";
  return out;
}

// Only appends, so the order of calls carries the meaning: a line belongs to the latest header
// before it, and root keys must come before the first header. Keys are quoted in `line`, but
// values and header paths must arrive as finished TOML.
class TomlWriter {
 public:
  void line(std::string_view key, std::string_view value) {
    out_ += key_text(key);
    out_ += " = ";
    out_ += value;
    out_ += '\n';
  }
  void header(std::string_view path) { out_ += fmt::format("\n[{}]\n", path); }
  void array_header(std::string_view path) { out_ += fmt::format("\n[[{}]]\n", path); }
  // Moves the text out, so this has to be the last call on a writer.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// The text with every byte that is not part of valid UTF-8 shown as \xNN, so
// that the message quoting it is valid UTF-8 itself.
std::string escape_invalid_utf8(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  char32_t cp = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    if (utf8_next(text, pos, cp)) {
      out += text.substr(start, pos - start);
    } else {
      // The bad byte is stepped over by hand, so the loop always advances and reading resumes at
      // the next byte: `a`, the byte 0xFF and `b` come out as a\xFFb. The cast keeps a byte above
      // 0x7F from being formatted as a negative number where char is signed.
      out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  return out;
}

Status check_utf8(std::string_view text) {
  if (const auto bad = utf8_invalid_offset(text)) {
    return fail(
        fmt::format("text is not valid UTF-8 at byte {}: \"{}\"", *bad, escape_invalid_utf8(text)));
  }
  return {};
}

// Everything TOML cannot hold: text that is not UTF-8, grid sizes above the
// signed 64-bit range.
Status check_expressible(const Manifest& m) {
  // The largest size that passes is 9223372036854775807, which is also the largest the mapping
  // accepts, so a size that is saved can be loaded again.
  auto grid_size = [](uint64_t value) -> Status {
    if (value > static_cast<uint64_t>(kI64Max)) {
      return fail(fmt::format("integer {} is out of the range of TOML integers", value));
    }
    return {};
  };
  // Types and bleed levels are written from fixed ASCII spellings and need no check. A text field
  // added to the records needs its own check in this function, or bad bytes in it would pass
  // unnoticed here.
  for (const std::string* text : {&m.input_dir, &m.out_dir, &m.font_name, &m.codepoint_start}) {
    TRY(check_utf8(*text));
  }
  if (m.project_id) TRY(check_utf8(*m.project_id));
  for (const auto& [key, value] : m.threshold_overrides) TRY(check_utf8(key));
  for (const auto& [key, value] : m.invert_overrides) TRY(check_utf8(key));
  for (const auto& [key, value] : m.compositions) {
    TRY(check_utf8(key));
    TRY(grid_size(value.rows));
    TRY(grid_size(value.cols));
  }
  for (const AnimationDef& a : m.animations) {
    TRY(check_utf8(a.name));
    for (const std::string& frame : a.frames) TRY(check_utf8(frame));
    if (a.rows) TRY(grid_size(*a.rows));
    if (a.cols) TRY(grid_size(*a.cols));
  }
  return {};
}

void write_animation(TomlWriter& w, const AnimationDef& a) {
  w.array_header("animations");
  w.line("name", toml_string(a.name));
  w.line("type", toml_string(animation_type_text(a.type)));
  w.line("fps", std::to_string(a.fps));
  w.line("frames", array_text(a.frames));
  // Optional values are written only when set, so an unset one is still unset after a reload.
  if (a.rows) w.line("rows", std::to_string(*a.rows));
  if (a.cols) w.line("cols", std::to_string(*a.cols));
  // An explicit `off` is written too, which keeps it apart from a level that was never set.
  if (a.horizontal_bleed)
    w.line("horizontal_bleed", toml_string(bleed_level_text(*a.horizontal_bleed)));
  if (a.vertical_bleed) w.line("vertical_bleed", toml_string(bleed_level_text(*a.vertical_bleed)));
  if (const auto& p = a.grayscale_processing) {
    // In TOML, a sub-table header under an array of tables belongs to the array's latest element,
    // so this must come before the next animation's header. The animation's plain keys must
    // already be out, or they would land in this sub-table.
    w.header("animations.grayscale_processing");
    w.line("grayscale_enabled", p->grayscale_enabled ? "true" : "false");
    w.header("animations.grayscale_processing.grayscale");
    w.line("brightness", std::to_string(p->grayscale.brightness));
    w.line("contrast", std::to_string(p->grayscale.contrast));
    w.line("gamma_percent", std::to_string(p->grayscale.gamma_percent));
  }
}

}  // namespace

// The checks run before any text is built, so a failure yields no partial output. The root keys,
// including the optional `project_id`, come ahead of every header; after one, they would be read
// as part of that table.
Result<std::string> serialize_manifest(const Manifest& m) {
  TRY(check_expressible(m));
  TomlWriter w;
  w.line("input_dir", toml_string(m.input_dir));
  w.line("out_dir", toml_string(m.out_dir));
  w.line("font_name", toml_string(m.font_name));
  w.line("glyph_size", std::to_string(m.glyph_size));
  w.line("threshold", std::to_string(m.threshold));
  w.line("codepoint_start", toml_string(m.codepoint_start));
  if (m.project_id) w.line("project_id", toml_string(*m.project_id));
  // An empty map gets no header, and an absent table loads as an empty map again.
  if (!m.threshold_overrides.empty()) {
    w.header("threshold_overrides");
    for (const auto& [key, value] : m.threshold_overrides) w.line(key, std::to_string(value));
  }
  if (!m.invert_overrides.empty()) {
    w.header("invert_overrides");
    for (const auto& [key, value] : m.invert_overrides) w.line(key, value ? "true" : "false");
  }
  for (const auto& [key, c] : m.compositions) {
    // `header` writes its path as given, so the key is quoted here. A composition named `a.b`
    // becomes [compositions."a.b"], one table, instead of a table `b` nested in `a`.
    w.header("compositions." + key_text(key));
    w.line("rows", std::to_string(c.rows));
    w.line("cols", std::to_string(c.cols));
    // Horizontal weak and vertical off are left out, and loading then keeps CompositionDef's
    // initial levels. Those must stay weak and off, or a saved composition would come back with
    // other levels.
    if (c.horizontal_bleed != BleedLevel::Weak) {
      w.line("horizontal_bleed", toml_string(bleed_level_text(c.horizontal_bleed)));
    }
    if (c.vertical_bleed != BleedLevel::Off) {
      w.line("vertical_bleed", toml_string(bleed_level_text(c.vertical_bleed)));
    }
  }
  for (const AnimationDef& a : m.animations) write_animation(w, a);
  return w.take();
}

namespace {

// Writes the manifest to `file`, its errors naming it `shown`; `before_naming`
// (when given) is checked right before the new manifest takes its name, and
// its failure is the save's, as it stands.
Status write_manifest(const fs::path& file, const fs::path& shown, const Manifest& manifest,
                      const BeforeRename& before_naming) {
  // Serialized before the file is touched, so a manifest that TOML cannot hold leaves the old file
  // as it was.
  const std::string text =
      TRY_CONTEXT(serialize_manifest(manifest), "failed to serialize manifest");
  // Tells a refusal by `before_naming` apart from a failed write once the call below has returned;
  // both arrive as the same kind of failed Status.
  bool refused = false;
  const BeforeRename checked = noting_refusal(before_naming, refused);
  // The old file's permissions are kept, and a manifest reached through a link
  // is written where the link points.
  Status written = replace_file_contents(
      file, text, {.keep_permissions = true, .through_symlink = true, .before_naming = checked});
  if (written || refused) return written;
  return fail(context_failed_to_write_path(std::move(written).error(), shown));
}

// Shared by both ways of taking the lock and by the later check.
constexpr std::string_view kManifestLockLabel = "manifest";

}  // namespace

// Checks no lock of its own; a caller that needs a last check before the file is replaced passes
// it as `before_naming`.
Status save_manifest(const fs::path& path, const Manifest& manifest,
                     const BeforeRename& before_naming) {
  return write_manifest(path, path, manifest, before_naming);
}

// Needs both the hold on the project and the lock file inside it, and reports the first that is
// lost. The lock is reached through the held folder, so its error is reworded to show the
// project's own path.
Status still_held(const ManifestLock& lock) {
  TRY(lock.hold.still_held());
  if (Status held = lock.lock.still_held(kManifestLockLabel); !held) {
    const fs::path shown = manifest_lock_path(lock.manifest_path);
    return fail(named_as_shown(held.error(), lock.hold.reach(shown), shown));
  }
  return {};
}

Status save_manifest(const ManifestLock& lock, const Manifest& manifest) {
  // Checked once the new manifest is whole, right before it takes the name: a
  // holder paused past the lock's age while it wrote, overtaken meanwhile,
  // never puts its manifest over the one written since.
  return write_manifest(lock.hold.reach(lock.manifest_path), lock.manifest_path, manifest,
                        [&lock] { return still_held(lock); });
}

// A bare file name has an empty parent, which becomes `.`, so the lock is still placed beside the
// manifest. The manifest's own name plays no part: two manifests in one folder share one lock.
// Processes exclude each other only if they arrive at the same file, so the path should be built
// nowhere else.
std::filesystem::path manifest_lock_path(const std::filesystem::path& manifest_path) {
  const std::filesystem::path folder = manifest_path.parent_path();
  return (folder.empty() ? std::filesystem::path(".") : folder) / ".tallowick-manifest.lock";
}

namespace {

// The innermost live ManifestLockWithoutWaiting of this thread, or null. lock_manifest takes the
// waiting route only when it is null, and other threads are unaffected.
thread_local ManifestLockWithoutWaiting* g_without_waiting = nullptr;

}  // namespace

// Remembers the previous scope in `outer_`, which makes nested scopes a stack. They must end in
// reverse order and on the thread that began them, or the pointer would be left at the wrong
// scope.
ManifestLockWithoutWaiting::ManifestLockWithoutWaiting()
    : outer_(std::exchange(g_without_waiting, this)) {}

ManifestLockWithoutWaiting::~ManifestLockWithoutWaiting() {
  g_without_waiting = outer_;
  // A lock found held in an inner scope is also reported to the outer one, and so on outwards as
  // each scope ends.
  if (outer_ != nullptr && found_held_) outer_->found_held_ = true;
}

// The project is held before the lock is taken, because the lock file is then reached through that
// hold.
Result<ManifestLock> lock_manifest(const std::filesystem::path& manifest_path) {
  ProjectWorkHold hold = TRY(hold_project_for_work(
      manifest_path.has_parent_path() ? manifest_path.parent_path() : std::filesystem::path(),
      "manifest edit"));
  return lock_manifest(std::move(hold), manifest_path);
}

// Takes over the hold and returns it inside the ManifestLock, so the project stays held as long as
// the lock object lives. On failure the hold ends with this call's parameter.
Result<ManifestLock> lock_manifest(ProjectWorkHold hold,
                                   const std::filesystem::path& manifest_path) {
  // A deletion killed right before its move left its record in the project:
  // with the project held, no deletion at work is there to keep it.
  if (const NoFollowFolder* held = hold.folder()) (void)settle_deletion_record(*held);
  // Made in the folder held, wherever it stands now.
  const std::filesystem::path lock = manifest_lock_path(manifest_path);
  const std::filesystem::path reached = hold.reach(lock);
  if (g_without_waiting == nullptr) {
    Result<AdvisoryLock> taken = AdvisoryLock::acquire(reached, kManifestLockLabel);
    if (!taken) return fail(named_as_shown(taken.error(), reached, lock));
    return ManifestLock{std::move(hold), std::move(*taken), manifest_path};
  }
  // There are three outcomes: a failed Result is a real error, a filled optional is the lock, and
  // an empty optional means that another holder has it.
  Result<std::optional<AdvisoryLock>> tried =
      AdvisoryLock::try_acquire(reached, kManifestLockLabel);
  if (!tried) return fail(named_as_shown(tried.error(), reached, lock));
  if (*tried) return ManifestLock{std::move(hold), std::move(**tried), manifest_path};
  // Lets the owner of the scope tell a lock held elsewhere from other failures without examining
  // the message.
  g_without_waiting->found_held_ = true;
  return fail("waiting for manifest lock: " + lock.string());
}

}  // namespace tallowick
