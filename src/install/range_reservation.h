// Handing out, growing and moving each project's block of the supplementary
// Private Use Area, recorded in the Unicode registry, around other projects and
// around the private-use code points that other fonts on the machine map.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include "base/error.h"
#include "install/unicode_registry.h"
#include "platform/lock_file.h"

namespace tallowick {

inline constexpr uint32_t kSupplementaryPuaStart = 0xF0000;
inline constexpr uint32_t kSupplementaryPuaEnd = 0x10FFFF;

// The noncharacters that end planes 15 and 16. A font may map them, but terminals
// never ask a font for a noncharacter, so a glyph there would never be drawn: no
// glyph is given one. A range may still hold them (a range at U+100000 must be
// able to grow downward without moving its glyphs); they just do not count
// among the code points it can assign.
inline constexpr uint32_t kPlaneEndNoncharacters[] = {0xFFFFE, 0xFFFFF, 0x10FFFE, 0x10FFFF};

constexpr bool is_plane_end_noncharacter(uint32_t codepoint) {
  return codepoint == 0xFFFFE || codepoint == 0xFFFFF || codepoint == 0x10FFFE ||
         codepoint == 0x10FFFF;
}

// The first plane-end noncharacter in start..end (inclusive), if any.
std::optional<uint32_t> first_plane_end_noncharacter_in(uint64_t start, uint64_t end);

// A project's range as the registry records it after a reservation; inclusive.
struct ReservedRange {
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const ReservedRange&) const = default;
};

// Makes the managed directory `managed_dir` and takes the Unicode registry
// lock inside it (acquire_lock_file, waiting as every taker does). An
// uninstall removes the directory once it is empty, under the install lock
// alone, which the takers of this lock do not all hold: a making of the lock
// that failed because the directory, or the maker's own hidden file in it,
// went meanwhile (failed_for_a_missing_entry) makes the directory again and
// tries once more, whatever it finds there by then, at most a few times in a
// row. Failures: "failed to create directory" over the system's error, and
// the lock's.
Result<LockFileGuard> acquire_registry_lock(const std::filesystem::path& managed_dir);

// Reserves (returns, extends, moves or creates) the range of `project_id` so
// that it can assign at least `glyph_count` code points and holds every locked
// code point, under the registry lock of the managed directory (`managed_dir`,
// else the current user's). A code point it can assign is any but a plane-end
// noncharacter that no locked glyph holds; a new, grown or moved range is the
// smallest from its start that can assign what is asked. A project without an
// entry whose locked code points the first free range from the first of them
// would leave out gets the nearest free range that holds them all, or fails as
// one whose own range leaves them out ("has codepoints outside its owned
// registry range", naming that first free range). The registry is written
// only when the range changed. Failures whose text holds "cannot reserve" (range
// conflict, zero glyphs) are ones the build may retry after dropping its
// mappings. Every failure that says the project's code points cannot have a
// range as asked (no room, a conflict with another project, another font or
// the project's own range, a locked code point outside the area) carries
// ErrorKind::RangeUnavailable; the others (the registry lock's time-out, kind
// LockTimeout, a stop, a registry that cannot be read or written, a bad
// request) do not.
Result<ReservedRange> reserve_unicode_range(const std::optional<std::filesystem::path>& managed_dir,
                                            std::string_view project_id, uint32_t codepoint_start,
                                            uint64_t glyph_count, const std::set<uint32_t>& locked);

// The search steps, exposed for their own tests. `assignments` is the loaded
// registry; the project's own assignment (same id, byte for byte) is skipped. A
// span is a number of code points a range can assign (see above), so a range of
// a given span is longer by the noncharacters it holds that are not locked.
Result<uint32_t> range_span_for_locks(uint64_t glyph_count, uint32_t start,
                                      const std::set<uint32_t>& locked);
Result<bool> is_range_free(uint32_t start, uint32_t end, std::string_view project_id,
                           std::span<const UnicodeRegistryRange> assignments,
                           const std::set<uint32_t>& external);
Result<std::optional<ReservedRange>> find_free_unicode_range(
    uint32_t hint, uint32_t span, std::string_view project_id,
    std::span<const UnicodeRegistryRange> assignments, const std::set<uint32_t>& locked,
    const std::set<uint32_t>& external);
Result<std::optional<ReservedRange>> fit_locked_span(
    uint32_t hint, uint32_t span, std::string_view project_id,
    std::span<const UnicodeRegistryRange> assignments, const std::set<uint32_t>& locked,
    const std::set<uint32_t>& external);

}  // namespace tallowick
