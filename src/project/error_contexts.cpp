/*
 * Puts failures into words: the wrappers take an Error by value, move it into context() with a
 * sentence naming the operation and its path or program, and return the result for the caller to
 * pass on. Two of them also delete a leftover temporary file, and two functions near the end of
 * the wrappers build an Error of their own instead of wrapping one. The second half works the
 * other way round: guardrail_repair_hint reads a failure's text, guardrail_kind looks for known
 * phrases in it, and a match becomes advice with a repair command. The two halves are tied by
 * wording, since "failed to parse" followed by a path, as written here, is one of the things
 * matched.
 */
#include "project/error_contexts.h"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <system_error>
#include <utility>

#include "base/text.h"

namespace tallowick {

Error context_failed_to_read_path(Error cause, const std::filesystem::path& path) {
  // The path is printed as the caller spelled it, neither made absolute nor resolved, so a
  // relative path stays relative in the message.
  return std::move(cause).context("failed to read " + path.string());
}

// Yields the same words as context_failed_to_read_path, so the two cannot be told apart in the
// message; context_failed_to_read_metadata_for_path is the one that mentions metadata.
Error context_failed_to_read_path_metadata(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to read " + path.string());
}

Error context_failed_to_read_dir(Error cause, const std::filesystem::path& dir) {
  return std::move(cause).context("failed to read " + dir.string());
}

Error context_failed_to_read_entry_in_dir(Error cause, const std::filesystem::path& dir) {
  return std::move(cause).context("failed to read entry in " + dir.string());
}

Error context_failed_to_scan_dir(Error cause, const std::filesystem::path& dir) {
  return std::move(cause).context("failed to scan " + dir.string());
}

Error context_failed_to_scan_extracted_frames_in_dir(Error cause,
                                                     const std::filesystem::path& dir) {
  return std::move(cause).context("failed to scan extracted frames in " + dir.string());
}

Error context_failed_while_scanning_dir(Error cause, const std::filesystem::path& dir) {
  return std::move(cause).context("failed while scanning " + dir.string());
}

Error context_failed_to_read_metadata_for_path(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to read metadata for " + path.string());
}

Error context_failed_to_write_path(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to write " + path.string());
}

Error context_failed_to_create_dir(Error cause, const std::filesystem::path& dir) {
  return std::move(cause).context("failed to create " + dir.string());
}

Error context_failed_to_clear_dir(Error cause, const std::filesystem::path& dir) {
  return std::move(cause).context("failed to clear " + dir.string());
}

// Only words the failure; unlike the two wrappers that take a temporary path, it touches nothing
// on disk.
Error context_failed_to_remove_path(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to remove " + path.string());
}

Error context_failed_to_remove_stale_lock(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to remove stale lock " + path.string());
}

Error context_failed_to_remove_orphan_ttf(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to remove orphan TTF " + path.string());
}

Error context_failed_to_remove_orphan_metadata(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to remove orphan metadata " + path.string());
}

Error context_failed_to_create_build_lock(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to create build lock " + path.string());
}

Error context_failed_to_open_path(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to open " + path.string());
}

Error context_failed_to_resolve_path(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to resolve " + path.string());
}

Error context_failed_to_resolve_installed_font(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to resolve installed font " + path.string());
}

Error context_failed_to_read_font_metadata_from_path(Error cause,
                                                     const std::filesystem::path& path) {
  return std::move(cause).context("failed to read font metadata from " + path.string());
}

// The text begins with "failed to parse", so guardrail_kind's parse rule also applies to it when
// the failure names one of the three files that rule looks for.
Error context_failed_to_parse_font_metadata_from_path(Error cause,
                                                      const std::filesystem::path& path) {
  return std::move(cause).context("failed to parse font metadata from " + path.string());
}

// The wording matters beyond the message: guardrail_kind searches for "failed to parse" together
// with a file name such as ".unicode-registry.json". Rewording this, or dropping the path, would
// lose the repair hint for a registry that cannot be parsed.
Error context_failed_to_parse_unicode_registry(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to parse " + path.string());
}

// Same text as for the registry and the glyph lock; which file is meant shows only in the path,
// and guardrail_kind relies on that path too.
Error context_failed_to_parse_install_metadata(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to parse " + path.string());
}

Error context_failed_to_parse_glyph_lock(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to parse " + path.string());
}

Error context_failed_to_parse_svg(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to parse SVG " + path.string());
}

Error context_failed_to_decode_image(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to decode image " + path.string());
}

Error context_failed_to_inspect_image_format_for_path(Error cause,
                                                      const std::filesystem::path& path) {
  return std::move(cause).context("failed to inspect image format for " + path.string());
}

Error context_failed_to_decode_gif(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to decode gif " + path.string());
}

Error context_failed_to_write_gif_frame(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to write gif frame " + path.string());
}

Error context_failed_to_encode_grayscale_image(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to encode grayscale image " + path.string());
}

Error context_failed_to_save_path(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to save " + path.string());
}

Error context_failed_to_run_ffmpeg_for_path(Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to run ffmpeg for " + path.string());
}

Error context_failed_to_launch_program(Error cause, std::string_view program) {
  // The view is copied into a std::string because a string literal and a string_view cannot be
  // joined with +.
  return std::move(cause).context("failed to launch " + std::string(program));
}

Error context_failed_to_launch_program_for_windows_file_picker(Error cause,
                                                               std::string_view program) {
  return std::move(cause).context("failed to launch " + std::string(program) +
                                  " for Windows file picker");
}

Error context_failed_to_spawn_program(Error cause, std::string_view program) {
  return std::move(cause).context("failed to spawn " + std::string(program));
}

Error context_failed_to_write_to_program(Error cause, std::string_view program) {
  return std::move(cause).context("failed to write to " + std::string(program));
}

Error context_failed_waiting_for_program(Error cause, std::string_view program) {
  return std::move(cause).context("failed waiting for " + std::string(program));
}

// Names both ends of the rename and leaves the file at `from` where it is; a caller that wants it
// gone must remove it.
Error context_failed_to_rename_path_to_path(Error cause, const std::filesystem::path& from,
                                            const std::filesystem::path& to) {
  return std::move(cause).context("failed to rename " + from.string() + " to " + to.string());
}

// Cleans up as well as wording the failure: the temporary file is deleted, so call this only once
// nothing needs it any more. The message names the target alone, as the temporary no longer
// matters to the reader.
Error context_failed_to_replace_grayscale_image(Error cause, const std::filesystem::path& temporary,
                                                const std::filesystem::path& target) {
  // The error_code overload keeps a failed removal from throwing, and its result is dropped so
  // that the original cause is what gets reported. A temporary that is already gone is no error
  // either.
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return std::move(cause).context("failed to replace grayscale image " + target.string());
}

// Deletes the temporary file in the same way as context_failed_to_replace_grayscale_image, so it
// too must be called only after the move to the target has been given up.
Error context_failed_to_place_converted_avif(Error cause, const std::filesystem::path& temporary,
                                             const std::filesystem::path& target) {
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);
  return std::move(cause).context("failed to place converted AVIF at " + target.string());
}

// The frame number is printed as passed, with no offset added, so the caller decides whether
// counting starts at 0 or 1.
Error context_failed_to_decode_gif_frame(Error cause, std::size_t frame_number,
                                         const std::filesystem::path& path) {
  return std::move(cause).context(
      fmt::format("failed to decode gif frame {} from {}", frame_number, path.string()));
}

Error context_failed_to_import_path_into_dir(Error cause, const std::filesystem::path& source,
                                             const std::filesystem::path& destination) {
  return std::move(cause).context("failed to import " + source.string() + " into " +
                                  destination.string());
}

Error context_failed_to_duplicate_source_for_grid_conflict_resolution(
    Error cause, const std::filesystem::path& path) {
  return std::move(cause).context("failed to duplicate source " + path.string() +
                                  " for grid conflict resolution");
}

Error context_failed_to_duplicate_source_to_target(Error cause, const std::filesystem::path& source,
                                                   const std::filesystem::path& target) {
  return std::move(cause).context("failed to duplicate source " + source.string() + " -> " +
                                  target.string());
}

Error context_built_sample_is_unavailable_at_path(Error cause, const std::filesystem::path& sample,
                                                  const std::filesystem::path& manifest) {
  // The project name for the suggested command is the folder holding the manifest:
  // "/work/Foo/tallowick.toml" gives "Foo". A bare "tallowick.toml" has an empty parent, and
  // "./tallowick.toml" gives ".", neither of which names a project.
  std::string project = manifest.parent_path().filename().string();
  if (project.empty() || project == "." || project == ".." || !utf8_valid(project)) {
    // A literal placeholder for the reader to fill in, used when the folder gives no usable name
    // or one that is not valid UTF-8.
    project = "<project>";
  }
  return std::move(cause).context(
      fmt::format("built sample is unavailable at {}; run `tallowick use-project {} build`",
                  sample.string(), project));
}

// The codepoint is taken as text and quoted as it stands, so a value that could not be turned into
// a number can still be shown.
Error context_invalid_codepoint_for_source_in_lock(Error cause, std::string_view codepoint_text,
                                                   std::string_view source_key,
                                                   const std::filesystem::path& lock_path) {
  return std::move(cause).context(fmt::format("invalid codepoint {} for {} in {}", codepoint_text,
                                              source_key, lock_path.string()));
}

// Narrows to 16 bits or fails, with `name` telling which value was too large or too small. Both
// ends of the range are accepted: 32767 and -32768 pass, 32768 and -32769 fail.
Result<int16_t> context_value_overflowed_i16_range(int64_t value, std::string_view name) {
  // The comparison is made in 64 bits, before the cast; after the cast an out-of-range value would
  // already have been changed into one that fits.
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    return fail(Error("out of range integral type conversion attempted")
                    .context(std::string(name) + " overflowed i16 range"));
  }
  return static_cast<int16_t>(value);
}

// Starts a new Error, as there is no underlying cause to wrap. `what` is the plural noun printed
// after the count: a count of 300, "points" and a limit of 256 read "needs 300 points where a
// glyph can have at most 256".
Error picture_outline_too_detailed_error(std::string_view picture, uint32_t glyph_size,
                                         std::string_view what, size_t count, size_t limit) {
  return Error(fmt::format(
      "picture {} cannot be drawn as a TrueType glyph at glyph_size {}: its outline needs {} {} "
      "where a glyph can have at most {}; change the picture's threshold or use a smaller "
      "glyph_size",
      picture, glyph_size, count, what, limit));
}

// --- the guardrail hint -------------------------------------------------------

namespace {

// The three kinds are inserted into the hint between "incompatible artifact detected: " and a full
// stop, so they carry no closing punctuation of their own.
constexpr std::string_view kIncompatibleMetadata =
    "project metadata is incompatible with the current guardrails";
constexpr std::string_view kImmutableMismatch =
    "installed font artifact does not match expected immutable content";
constexpr std::string_view kOccupiedPath =
    "install path is occupied by an incompatible filesystem artifact";

// Case-sensitive, so the caller lower-cases the text first and the phrases must be written in
// lower case. An empty phrase is found in any text.
bool contains(std::string_view text, std::string_view phrase) {
  return text.find(phrase) != std::string_view::npos;
}

// The kind of guardrail failure the lower-cased text names, tried in a fixed
// order so that a text naming several gets the first.
std::optional<std::string_view> guardrail_kind(std::string_view lowered) {
  // `phrase` is what to look for in the lowered text, `kind` what to report. Both view string
  // literals, so a returned kind stays valid after the searched text is gone.
  struct Rule {
    std::string_view phrase;
    std::string_view kind;
  };
  // The array size must match the number of rows: a spare row would be filled with an empty
  // phrase, which matches every text that reaches it. The same holds for kAfterParse.
  static constexpr std::array<Rule, 2> kBeforeParse = {{
      {"unsupported glyph lock version", kIncompatibleMetadata},
      {"unsupported unicode registry version", kIncompatibleMetadata},
  }};
  // Row order decides between kinds. The metadata rows come first, then the hash collision, then
  // the occupied paths, so a text with both "hash collision while installing immutable artifact"
  // and "blocked install for" is reported as a content mismatch.
  static constexpr std::array<Rule, 8> kAfterParse = {{
      {"glyph lock project_id mismatch", kIncompatibleMetadata},
      {"duplicate source_file in glyph lock", kIncompatibleMetadata},
      {"duplicate codepoint in glyph lock", kIncompatibleMetadata},
      {"glyph lock contains", kIncompatibleMetadata},
      {"hash collision while installing immutable artifact", kImmutableMismatch},
      {"blocked install for", kOccupiedPath},
      {"blocked uninstall for", kOccupiedPath},
      {"blocked uninstall outside", kOccupiedPath},
  }};
  for (const Rule& rule : kBeforeParse) {
    if (contains(lowered, rule.phrase)) return rule.kind;
  }
  // Both parts are required, because a parse failure alone is not a guardrail matter: "failed to
  // parse /p/tallowick.lock" matches, while "failed to parse /p/tallowick.toml" falls through to
  // the rules below. The two parts may stand anywhere in the text.
  if (contains(lowered, "failed to parse") &&
      (contains(lowered, "tallowick.lock") || contains(lowered, ".unicode-registry.json") ||
       contains(lowered, ".tallowick-install-"))) {
    return kIncompatibleMetadata;
  }
  for (const Rule& rule : kAfterParse) {
    if (contains(lowered, rule.phrase)) return rule.kind;
  }
  return std::nullopt;
}

}  // namespace

// Wraps the path in double quotes so that it can be pasted into a shell as one argument, spaces
// included. For example, /a/$x becomes "/a/\$x" off Windows, while C:\a on Windows only gains the
// quotes.
std::string quote_manifest_path_for_hint(std::string_view path_text, Platform platform) {
  std::string out;
  // Room for the two quotes; each escaped character adds one more, and the string grows by itself
  // if needed.
  out.reserve(path_text.size() + 2);
  out += '"';
  for (char c : path_text) {
    // Inside double quotes a POSIX shell still acts on $, backtick and backslash, so these are
    // escaped there. On Windows the backslash is the path separator and must stay single.
    const bool escape =
        c == '"' || (platform != Platform::Windows && (c == '$' || c == '`' || c == '\\'));
    if (escape) out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Gives the advice for a failure that guardrail_kind recognizes, or nullopt so that the caller
// adds nothing. `failure_text` has to include the inner messages and paths, since the phrases
// looked for may come from any layer of the failure.
std::optional<std::string> guardrail_repair_hint(
    std::string_view failure_text, const std::optional<std::filesystem::path>& manifest,
    Platform platform) {
  // Only this copy is lower-cased, for matching; the manifest path in the command keeps its own
  // case, which matters on case-sensitive file systems.
  const std::string lowered = ascii_lower(failure_text);
  const auto kind = guardrail_kind(lowered);
  if (!kind) return std::nullopt;
  std::string command = "tallowick doctor --repair";
  // Without a manifest the command ends at --repair and names no project.
  if (manifest) {
    command += " --manifest " + quote_manifest_path_for_hint(manifest->string(), platform);
  }
  return fmt::format("incompatible artifact detected: {}. run `{}` then retry.", *kind, command);
}

// Quotes the path for the platform the program runs on; the overload above takes the platform as
// an argument, so either quoting style can be produced on any host.
std::optional<std::string> guardrail_repair_hint(
    std::string_view failure_text, const std::optional<std::filesystem::path>& manifest) {
  return guardrail_repair_hint(failure_text, manifest, host_platform());
}

}  // namespace tallowick
