/*
 * Keeps the code point of each source file stable from build to build through the project's glyph
 * lock file. load_glyph_lock reads and checks the file and builds two views of it: entries by
 * source file, and the set of code points already taken. assign_codepoints then updates both,
 * keeping the points of locked sequences and allocating the others from the project's reserved
 * range, and write_glyph_lock stores a lock file. Points of inactive entries stay in the taken
 * set, so a code point once given to a picture is not handed to another while its entry remains in
 * the lock.
 */
#include "font_build/glyph_lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace {

// The last Unicode code point.
constexpr uint32_t kMaxScalar = 0x10FFFF;

// Surrogates are reserved for UTF-16 and are not characters, so no glyph may get one.
bool is_surrogate(uint64_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// The old code point is part of the key, so one source can retire several points without a clash:
// "a.png" leaving U+E001 gives "a.png#retired:00E001".
std::string retired_key(const std::string& key, uint32_t old_codepoint) {
  return fmt::format("{}#retired:{:06X}", key, old_codepoint);
}

// No entries and no used points, so the next assignment starts from nothing.
LoadedGlyphLock fresh_lock(const ProjectConfig& project) {
  LoadedGlyphLock fresh;
  fresh.lock.version = 1;
  fresh.lock.project_id = project.project_id;
  fresh.lock.codepoint_start = format_codepoint(project.codepoint_start);
  return fresh;
}

Result<std::string> read_lock_text(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = TRY(read_file_byte_vector(path, kStateFileSizeLimit));
  std::string text(bytes.begin(), bytes.end());
  if (!utf8_valid(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

// Checks the whole lock before load_glyph_lock builds anything from it. The version comes first,
// since the other fields mean what is expected only in version 1. Names made only of whitespace
// count as empty.
Status check_lock(const GlyphLockFile& lock, const ProjectConfig& project,
                  const std::filesystem::path& path) {
  const std::string where = path.string();
  if (lock.version != 1) {
    return fail(fmt::format("unsupported glyph lock version in {}: expected 1, got {}", where,
                            lock.version));
  }
  if (trim_unicode_whitespace(lock.project_id).empty()) {
    return fail("glyph lock project_id is empty in " + where);
  }
  if (lock.project_id != project.project_id) {
    return fail(fmt::format(
        "glyph lock project_id mismatch in {} (manifest project_id={}, lock project_id={})", where,
        project.project_id, lock.project_id));
  }
  for (const GlyphLockEntry& entry : lock.entries) {
    if (trim_unicode_whitespace(entry.source_file).empty()) {
      return fail("glyph lock contains an empty source_file in " + where);
    }
    // Parsed here only to validate, so that a bad value is reported with its source file and the
    // lock's path.
    TRY_WRAP(parse_codepoint_start(entry.codepoint), context_invalid_codepoint_for_source_in_lock,
             entry.codepoint, entry.source_file, path);
  }
  return {};
}

}  // namespace

Result<LoadedGlyphLock> load_glyph_lock(const std::filesystem::path& root,
                                        const ProjectConfig& project, bool force_remap,
                                        const NoFollowFolder* folder) {
  const std::filesystem::path path = root / kGlyphLockFileName;
  // Where it is read: through the open folder when there is one.
  const std::filesystem::path reached = folder ? folder->reach() / kGlyphLockFileName : path;
  std::error_code ec;
  const auto status = std::filesystem::status(reached, ec);
  // A forced remap skips the file even when it exists, dropping the earlier assignments; a project
  // without a lock file starts the same way.
  if (force_remap || ec || status.type() == std::filesystem::file_type::not_found) {
    return fresh_lock(project);
  }
  // Read through `reached`, but errors name `path`, the place the user knows.
  const std::string text = TRY_WRAP(read_lock_text(reached), context_failed_to_read_path, path);
  LoadedGlyphLock loaded;
  loaded.lock = TRY_WRAP(deserialize_glyph_lock_file(std::string_view(text)),
                         context_failed_to_parse_glyph_lock, path);
  TRY(check_lock(loaded.lock, project, path));
  for (const GlyphLockEntry& entry : loaded.lock.entries) {
    if (!loaded.entries.emplace(entry.source_file, entry).second) {
      return fail(fmt::format("duplicate source_file in glyph lock {}: {}", path.string(),
                              entry.source_file));
    }
    const uint32_t cp = TRY(parse_codepoint_start(entry.codepoint));
    // Inactive and retired entries count too: their points stay reserved, and one shared with
    // another entry is refused.
    if (!loaded.used.insert(cp).second) {
      return fail(
          fmt::format("duplicate codepoint in glyph lock {}: {}", path.string(), entry.codepoint));
    }
  }
  return loaded;
}

// The scan and the iterator into the sorted set move forward together, so the set is walked once.
// From U+E000 with E000, E001 and E003 used, the result is U+E002. There is no upper limit but
// U+10FFFF: a caller with a range must check the result against its end.
Result<uint32_t> next_free_codepoint(uint32_t start, const std::set<uint32_t>& used) {
  auto taken = used.lower_bound(start);
  for (uint64_t c = start; c <= kMaxScalar; ++c) {
    if (is_surrogate(c) || is_plane_end_noncharacter(static_cast<uint32_t>(c))) continue;
    while (taken != used.end() && *taken < c) ++taken;
    if (taken != used.end() && *taken == c) continue;
    return static_cast<uint32_t>(c);
  }
  return fail(fmt::format("no available Unicode codepoint left from {} to U+10FFFF",
                          format_codepoint(start)));
}

// Slides a window of n code points upward until nothing in it is blocked. A blocker rules out all
// windows that contain it, so the next try starts just after it: for n = 4 from U+E000 with E002
// used, the window E000..E003 fails and E003..E006 is returned. A run of 1 is passed on without
// regard to `limit`.
Result<std::vector<uint32_t>> allocate_codepoint_run(uint32_t start, const std::set<uint32_t>& used,
                                                     uint64_t n, uint32_t limit) {
  if (n == 0) return fail("cannot allocate an empty codepoint run");
  if (n == 1) return std::vector<uint32_t>{TRY(next_free_codepoint(start, used))};
  if (n > UINT32_MAX) return fail("codepoint run size overflow");
  uint64_t s = start;
  for (;;) {
    // 64-bit arithmetic: s and n each fit in 32 bits, so the sum cannot wrap before the checks.
    const uint64_t last = s + n - 1;
    if (last > UINT32_MAX) return fail("no available Unicode codepoint run left");
    if (last > limit) {
      return fail(
          fmt::format("no contiguous Unicode run of {} codepoints available from {} "
                      "to {}",
                      n, format_codepoint(start), format_codepoint(limit)));
    }
    // The first code point of the candidate that is not free, if any.
    std::optional<uint64_t> blocked;
    const auto taken = used.lower_bound(static_cast<uint32_t>(s));
    if (taken != used.end() && *taken <= last) blocked = *taken;
    const uint64_t first_surrogate = std::max<uint64_t>(s, 0xD800);
    // True when the window overlaps the surrogates. From s = 0xD7FE with n = 4 the window ends at
    // 0xD801 and is blocked at 0xD800; later windows then move on one by one until s is 0xE000.
    if (first_surrogate <= std::min<uint64_t>(last, 0xDFFF)) {
      blocked = std::min(blocked.value_or(first_surrogate), first_surrogate);
    }
    if (const auto noncharacter = first_plane_end_noncharacter_in(s, last)) {
      blocked = std::min<uint64_t>(blocked.value_or(*noncharacter), *noncharacter);
    }
    // Reached only when `limit` itself lies above U+10FFFF, since the check above has stopped the
    // rest.
    if (last > kMaxScalar) {
      const uint64_t first_beyond = std::max<uint64_t>(s, kMaxScalar + 1);
      blocked = std::min(blocked.value_or(first_beyond), first_beyond);
    }
    if (!blocked) {
      std::vector<uint32_t> run;
      run.reserve(static_cast<size_t>(n));
      for (uint64_t c = s; c <= last; ++c) run.push_back(static_cast<uint32_t>(c));
      return run;
    }
    // Keeps s within 32 bits, as the cast for lower_bound needs.
    if (*blocked + 1 > UINT32_MAX) return fail("no available Unicode codepoint run left");
    s = *blocked + 1;
  }
}

// Expects `codepoints` to have a slot for each glyph index the sequences cover. A failure partway
// leaves `entries` and `used` with the changes made up to then.
Status assign_codepoints(std::span<const ProcessedGlyph> glyphs,
                         std::span<const GlyphSequence> sequences, const ReservedRange& range,
                         std::string_view project_id, GlyphLockEntryMap& entries,
                         std::set<uint32_t>& used, std::span<uint32_t> codepoints) {
  std::set<std::string> seen;
  for (const GlyphSequence& sequence : sequences) {
    if (sequence.locked) {
      for (uint64_t k = 0; k < sequence.count; ++k) {
        const ProcessedGlyph& glyph = glyphs[sequence.start + k];
        seen.insert(glyph.source_file);
        // A locked sequence must have an entry for each of its glyphs: `at` throws on a missing
        // one.
        GlyphLockEntry& entry = entries.at(glyph.source_file);
        entry.active = true;
        entry.image_fingerprint = glyph.image_fingerprint;
        codepoints[sequence.start + k] = TRY(parse_codepoint_start(entry.codepoint));
      }
      continue;
    }
    // A composition needs neighbouring code points, so its tiles are allocated as one run; a
    // single glyph takes the first free point.
    const std::vector<uint32_t> run =
        sequence.is_composition
            ? TRY(allocate_codepoint_run(range.start, used, sequence.count, range.end))
            : std::vector<uint32_t>{TRY(next_free_codepoint(range.start, used))};
    for (const uint32_t cp : run) {
      // next_free_codepoint knows nothing of the range's end, so a point past it is caught here.
      if (cp > range.end) {
        return fail(
            fmt::format("Unicode range conflict: project {} exhausted its owned range {}..{}",
                        project_id, format_codepoint(range.start), format_codepoint(range.end)));
      }
      // Marked at once, so the next sequence cannot be given the same point.
      used.insert(cp);
    }
    for (uint64_t k = 0; k < sequence.count; ++k) {
      const ProcessedGlyph& glyph = glyphs[sequence.start + k];
      const uint32_t cp = run[k];
      seen.insert(glyph.source_file);
      const auto old = entries.find(glyph.source_file);
      if (old != entries.end()) {
        const uint32_t old_cp = TRY(parse_codepoint_start(old->second.codepoint));
        if (old_cp != cp) {
          // Must come before insert_or_assign, which overwrites the old point. If "a.png" moves
          // from U+E000 to U+E005, its own entry becomes active at E005 and an inactive
          // "a.png#retired:00E000" keeps E000 reserved. A retired entry already there is left as
          // it is.
          const std::string retired = retired_key(glyph.source_file, old_cp);
          entries.try_emplace(retired, GlyphLockEntry{retired, format_codepoint(old_cp),
                                                      old->second.image_fingerprint, false});
        }
      }
      entries.insert_or_assign(
          glyph.source_file,
          GlyphLockEntry{glyph.source_file, format_codepoint(cp), glyph.image_fingerprint, true});
      codepoints[sequence.start + k] = cp;
    }
  }
  // Entries not met in this call, retired ones among them, are switched off but not erased, which
  // keeps their points reserved in the lock.
  for (auto& [key, entry] : entries) {
    if (!seen.contains(key)) entry.active = false;
  }
  return {};
}

Status write_glyph_lock(const std::filesystem::path& root, const GlyphLockFile& lock,
                        const NoFollowFolder* folder, const BeforeRename& before_naming) {
  const std::filesystem::path path = root / kGlyphLockFileName;
  const std::string text =
      TRY_CONTEXT(serialize_glyph_lock_file(lock), "failed to serialize glyph lock");
  // Tells a refusal by `before_naming` from a write error: the refusal goes back as it stands,
  // while other failures get the lock's path as context.
  bool refused = false;
  const BeforeRename checked = noting_refusal(before_naming, refused);
  Status written = folder ? write_file_atomically_in(*folder, kGlyphLockFileName, text, path, checked)
                          : write_file_atomically(path, text, checked);
  if (written || refused) return written;
  return fail(context_failed_to_write_path(std::move(written).error(), path));
}

}  // namespace tallowick
