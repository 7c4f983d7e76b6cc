// The glyph lock `tallowick.lock`: the project's durable record of which code
// point each glyph key owns, so code points stay stable from build to build.
// A key keeps its code point while it exists; a code point once recorded is
// never handed to another key until the lock is reset; a grid keeps one
// contiguous run for its tiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "font_build/glyph_sequences.h"
#include "font_build/processed_glyph.h"
#include "install/glyph_lock_records.h"
#include "install/range_reservation.h"
#include "platform/atomic_write.h"
#include "platform/no_follow_folder.h"
#include "project/project.h"

namespace tallowick {

inline constexpr std::string_view kGlyphLockFileName = "tallowick.lock";

// The working state of one build between loading and writing the lock.
struct LoadedGlyphLock {
  GlyphLockFile lock;         // its entries are replaced before writing
  GlyphLockEntryMap entries;  // by source_file
  std::set<uint32_t> used;    // every code point of every entry
};

// Reads and checks root/tallowick.lock. With force_remap, or when the file's
// metadata cannot be read (it is absent), a fresh empty lock for the project.
// With `folder` (the project folder `root` names, held open) the file is read
// there, wherever that folder is now; messages name it root/tallowick.lock.
Result<LoadedGlyphLock> load_glyph_lock(const std::filesystem::path& root,
                                        const ProjectConfig& project, bool force_remap,
                                        const NoFollowFolder* folder = nullptr);

// The lowest code point at or after `start` that is neither a surrogate, a
// plane-end noncharacter nor in `used` (the search does not stop at the reserved
// range's end).
Result<uint32_t> next_free_codepoint(uint32_t start, const std::set<uint32_t>& used);

// n consecutive free code points (no surrogate or plane-end noncharacter among
// them) from the lowest possible start at or after `start`, ending at or before
// `limit` (n = 1 ignores the limit).
Result<std::vector<uint32_t>> allocate_codepoint_run(uint32_t start, const std::set<uint32_t>& used,
                                                     uint64_t n, uint32_t limit);

// Fills `codepoints` (one slot per glyph) sequence by sequence: locked glyphs
// keep their entries' code points; the others get the lowest free ones in the
// range, a grid one contiguous run. Replaced entries are kept under their
// retired key; entries of keys not built are marked inactive.
Status assign_codepoints(std::span<const ProcessedGlyph> glyphs,
                         std::span<const GlyphSequence> sequences, const ReservedRange& range,
                         std::string_view project_id, GlyphLockEntryMap& entries,
                         std::set<uint32_t>& used, std::span<uint32_t> codepoints);

// Writes root/tallowick.lock through a temporary file and a rename, so a crash
// never leaves a half-written lock. With `folder`, into that folder as
// load_glyph_lock reads it. `before_naming` (the build lock's holder asking
// whether the lock is still its own) is checked right before the new file
// takes its name; its failure is the write's, as it stands (see BeforeRename).
Status write_glyph_lock(const std::filesystem::path& root, const GlyphLockFile& lock,
                        const NoFollowFolder* folder = nullptr,
                        const BeforeRename& before_naming = {});

}  // namespace tallowick
