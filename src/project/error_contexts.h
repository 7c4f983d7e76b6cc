// The context lines that every part of the program puts in front of a low-level
// failure, and the advice line that points users at `tallowick doctor --repair`.
//
// Each wrapper takes the failure (an Error, which may already carry a chain of
// its own) and the values its line names, and returns a new Error whose message
// is the context line and whose causes are the failure's whole chain. Paths are
// shown as the operating system spells them. Use them through TRY_WRAP so that
// no text is built on success:
//
//   auto bytes = TRY_WRAP(read_file_bytes(path), context_failed_to_read_path, path);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/env.h"
#include "platform/file_contexts.h"

namespace tallowick {

// --- reading and listing ---------------------------------------------------
// "failed to read " + path
Error context_failed_to_read_path(Error cause, const std::filesystem::path& path);
// "failed to read " + path (a file's metadata)
Error context_failed_to_read_path_metadata(Error cause, const std::filesystem::path& path);
// "failed to read " + folder (opening a folder listing)
Error context_failed_to_read_dir(Error cause, const std::filesystem::path& dir);
// "failed to read entry in " + folder
Error context_failed_to_read_entry_in_dir(Error cause, const std::filesystem::path& dir);
// "failed to scan " + folder
Error context_failed_to_scan_dir(Error cause, const std::filesystem::path& dir);
// "failed to scan extracted frames in " + folder
Error context_failed_to_scan_extracted_frames_in_dir(Error cause, const std::filesystem::path& dir);
// "failed while scanning " + folder (a recursive walk)
Error context_failed_while_scanning_dir(Error cause, const std::filesystem::path& dir);
// "failed to read metadata for " + path (a walked entry)
Error context_failed_to_read_metadata_for_path(Error cause, const std::filesystem::path& path);

// --- writing, creating, removing, moving ------------------------------------
// "failed to write " + path; the cause may be an atomic write's whole chain.
Error context_failed_to_write_path(Error cause, const std::filesystem::path& path);
// "failed to create " + folder
Error context_failed_to_create_dir(Error cause, const std::filesystem::path& dir);
// "failed to clear " + folder
Error context_failed_to_clear_dir(Error cause, const std::filesystem::path& dir);
// "failed to remove " + path
Error context_failed_to_remove_path(Error cause, const std::filesystem::path& path);
// "failed to remove stale lock " + path
Error context_failed_to_remove_stale_lock(Error cause, const std::filesystem::path& path);
// "failed to remove orphan TTF " + path
Error context_failed_to_remove_orphan_ttf(Error cause, const std::filesystem::path& path);
// "failed to remove orphan metadata " + path
Error context_failed_to_remove_orphan_metadata(Error cause, const std::filesystem::path& path);
// "failed to rename " + from + " to " + to
Error context_failed_to_rename_path_to_path(Error cause, const std::filesystem::path& from,
                                            const std::filesystem::path& to);
// "failed to replace grayscale image " + target. Deletes `temporary` first
// (ignoring whether that works) so a failed move leaves no stray file.
Error context_failed_to_replace_grayscale_image(Error cause, const std::filesystem::path& temporary,
                                                const std::filesystem::path& target);
// "failed to place converted AVIF at " + target. Deletes `temporary` first, as above.
Error context_failed_to_place_converted_avif(Error cause, const std::filesystem::path& temporary,
                                             const std::filesystem::path& target);
// "failed to create build lock " + path
Error context_failed_to_create_build_lock(Error cause, const std::filesystem::path& path);
// "failed to open " + path
Error context_failed_to_open_path(Error cause, const std::filesystem::path& path);
// "failed to resolve " + path
Error context_failed_to_resolve_path(Error cause, const std::filesystem::path& path);
// "failed to resolve installed font " + path
Error context_failed_to_resolve_installed_font(Error cause, const std::filesystem::path& path);

// --- parsing and decoding ---------------------------------------------------
// "failed to read font metadata from " + path
Error context_failed_to_read_font_metadata_from_path(Error cause,
                                                     const std::filesystem::path& path);
// "failed to parse font metadata from " + path
Error context_failed_to_parse_font_metadata_from_path(Error cause,
                                                      const std::filesystem::path& path);
// "failed to parse " + path, for the three JSON state files.
Error context_failed_to_parse_unicode_registry(Error cause, const std::filesystem::path& path);
Error context_failed_to_parse_install_metadata(Error cause, const std::filesystem::path& path);
Error context_failed_to_parse_glyph_lock(Error cause, const std::filesystem::path& path);
// "failed to parse SVG " + path
Error context_failed_to_parse_svg(Error cause, const std::filesystem::path& path);
// "failed to decode image " + path
Error context_failed_to_decode_image(Error cause, const std::filesystem::path& path);
// "failed to inspect image format for " + path
Error context_failed_to_inspect_image_format_for_path(Error cause,
                                                      const std::filesystem::path& path);
// "failed to decode gif " + path
Error context_failed_to_decode_gif(Error cause, const std::filesystem::path& path);
// "failed to decode gif frame " + frame_number + " from " + path (1-based number)
Error context_failed_to_decode_gif_frame(Error cause, std::size_t frame_number,
                                         const std::filesystem::path& path);
// "failed to write gif frame " + path
Error context_failed_to_write_gif_frame(Error cause, const std::filesystem::path& path);
// "failed to encode grayscale image " + path
Error context_failed_to_encode_grayscale_image(Error cause, const std::filesystem::path& path);
// "failed to save " + path (an encoded image)
Error context_failed_to_save_path(Error cause, const std::filesystem::path& path);

// --- copies -----------------------------------------------------------------
// "failed to import " + source + " into " + destination
Error context_failed_to_import_path_into_dir(Error cause, const std::filesystem::path& source,
                                             const std::filesystem::path& destination);
// "failed to duplicate source " + path + " for grid conflict resolution"
Error context_failed_to_duplicate_source_for_grid_conflict_resolution(
    Error cause, const std::filesystem::path& path);
// "failed to duplicate source " + source + " -> " + target
Error context_failed_to_duplicate_source_to_target(Error cause, const std::filesystem::path& source,
                                                   const std::filesystem::path& target);

// --- child processes ----------------------------------------------------------
// "failed to run ffmpeg for " + path
Error context_failed_to_run_ffmpeg_for_path(Error cause, const std::filesystem::path& path);
// "failed to launch " + program
Error context_failed_to_launch_program(Error cause, std::string_view program);
// "failed to launch " + program + " for Windows file picker"
Error context_failed_to_launch_program_for_windows_file_picker(Error cause,
                                                               std::string_view program);
// "failed to spawn " + program
Error context_failed_to_spawn_program(Error cause, std::string_view program);
// "failed to write to " + program
Error context_failed_to_write_to_program(Error cause, std::string_view program);
// "failed waiting for " + program
Error context_failed_waiting_for_program(Error cause, std::string_view program);

// --- the rest -----------------------------------------------------------------
// "built sample is unavailable at " + sample + "; run `tallowick use-project " +
// project + " build`". The project is the last component of the manifest's
// parent folder when there is one and it is valid UTF-8, else "<project>".
Error context_built_sample_is_unavailable_at_path(Error cause, const std::filesystem::path& sample,
                                                  const std::filesystem::path& manifest);
// "invalid codepoint " + codepoint_text + " for " + source_key + " in " + lock path
Error context_invalid_codepoint_for_source_in_lock(Error cause, std::string_view codepoint_text,
                                                   std::string_view source_key,
                                                   const std::filesystem::path& lock_path);
// Narrows `value` to 16 signed bits. Out of range: the error name + " overflowed
// i16 range" over "out of range integral type conversion attempted".
Result<int16_t> context_value_overflowed_i16_range(int64_t value, std::string_view name);
// "picture " + picture + " cannot be drawn as a TrueType glyph at glyph_size " +
// size + ": its outline needs " + count + " " + what + " where a glyph can have at
// most " + limit + "; change the picture's threshold or use a smaller glyph_size"
Error picture_outline_too_detailed_error(std::string_view picture, uint32_t glyph_size,
                                         std::string_view what, size_t count, size_t limit);

// --- the guardrail hint -------------------------------------------------------
// One advice line for failures that mean stored state no longer fits the current
// rules ("incompatible artifact detected: <kind>. run `<doctor command>` then
// retry."), or nothing for any other failure text. Never fails.
std::optional<std::string> guardrail_repair_hint(
    std::string_view failure_text, const std::optional<std::filesystem::path>& manifest);
// The same with the shell rules of `platform` for quoting the manifest path.
std::optional<std::string> guardrail_repair_hint(
    std::string_view failure_text, const std::optional<std::filesystem::path>& manifest,
    Platform platform);

// The manifest path as it stands between double quotes in the doctor command:
// a backslash goes before every double quote; on POSIX shells also before every
// '$', '`' and '\' so the advice is safe to paste. Windows escapes only quotes.
std::string quote_manifest_path_for_hint(std::string_view path_text, Platform platform);

}  // namespace tallowick
