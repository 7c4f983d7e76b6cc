#include "install/range_reservation.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "install/external_pua.h"
#include "install/install_paths.h"
#include "platform/lock_file.h"
#include "project/codepoint.h"
#include "project/error_contexts.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

bool is_scalar(uint32_t value) { return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF); }

// Other projects' ranges, parsed, in file order.
Result<std::vector<CodepointBounds>> other_ranges(
    std::string_view project_id, std::span<const UnicodeRegistryRange> assignments) {
  std::vector<CodepointBounds> out;
  for (const UnicodeRegistryRange& range : assignments) {
    if (range.project_id == project_id) continue;
    out.push_back(TRY(parse_registry_range(range)));
  }
  return out;
}

// The lowest external code point in start..end, if any.
std::optional<uint32_t> first_external_in(const std::set<uint32_t>& external, uint64_t start,
                                          uint64_t end) {
  if (start > 0xFFFFFFFFu) return std::nullopt;
  auto it = external.lower_bound(static_cast<uint32_t>(start));
  if (it != external.end() && *it <= end) return *it;
  return std::nullopt;
}

bool overlaps(const CodepointBounds& range, uint64_t start, uint64_t end) {
  return range.start <= end && start <= range.end;
}

bool block_is_free(uint64_t start, uint64_t end, std::span<const CodepointBounds> others,
                   const std::set<uint32_t>& external) {
  if (first_external_in(external, start, end)) return false;
  return std::none_of(others.begin(), others.end(),
                      [&](const CodepointBounds& r) { return overlaps(r, start, end); });
}

Error range_unavailable(std::string message) {
  return Error(std::move(message), ErrorKind::RangeUnavailable);
}

Status check_span_fits_area(uint32_t span) {
  uint32_t less_one = span == 0 ? 0 : span - 1;
  if (less_one > kSupplementaryPuaEnd)
    return fail(range_unavailable("Unicode range span is too large for supplementary PUA"));
  return {};
}

uint32_t clamp_to_area(uint32_t value) {
  return std::clamp(value, kSupplementaryPuaStart, kSupplementaryPuaEnd);
}

// How many code points of start..end a glyph can be given: all but the plane-end
// noncharacters, except those a locked glyph already holds.
uint64_t assignable_in(uint64_t start, uint64_t end, const std::set<uint32_t>& locked) {
  if (end < start) return 0;
  uint64_t count = end - start + 1;
  for (uint32_t cp : kPlaneEndNoncharacters) {
    if (cp >= start && cp <= end && !locked.contains(cp)) --count;
  }
  return count;
}

// The end of the smallest range from `start` that can assign `span` code points
// (a span of 0 is taken as 1). It may lie beyond U+10FFFF; it never falls as the
// start rises, which the searches rely on to skip whole blocks.
uint64_t range_end_for(uint64_t start, uint32_t span, const std::set<uint32_t>& locked) {
  const uint64_t wanted = std::max<uint32_t>(span, 1);
  uint64_t end = start + wanted - 1;
  // Each pass makes room for the noncharacters the last one took in; there are
  // only four, so this ends after a few passes.
  for (uint64_t have = assignable_in(start, end, locked); have < wanted;
       have = assignable_in(start, end, locked)) {
    end += wanted - have;
  }
  return end;
}

// The highest start whose range (`range_end_for`) ends at or before U+10FFFF,
// if any start in the area does.
std::optional<uint64_t> last_start_in_area(uint32_t span, const std::set<uint32_t>& locked) {
  const uint64_t less_one = std::max<uint32_t>(span, 1) - 1;
  if (less_one > kSupplementaryPuaEnd - kSupplementaryPuaStart) return std::nullopt;
  for (uint64_t s = kSupplementaryPuaEnd - less_one;; --s) {
    if (range_end_for(s, span, locked) <= kSupplementaryPuaEnd) return s;
    if (s == kSupplementaryPuaStart) return std::nullopt;
  }
}

}  // namespace

std::optional<uint32_t> first_plane_end_noncharacter_in(uint64_t start, uint64_t end) {
  for (uint32_t cp : kPlaneEndNoncharacters) {
    if (cp >= start && cp <= end) return cp;
  }
  return std::nullopt;
}

Result<uint32_t> range_span_for_locks(uint64_t glyph_count, uint32_t start,
                                      const std::set<uint32_t>& locked) {
  if (glyph_count > 0xFFFFFFFFu)
    return fail("glyph count is too large for Unicode range allocation");
  uint64_t span = glyph_count;
  if (!locked.empty() && *locked.rbegin() >= start) {
    span = std::max(span, assignable_in(start, *locked.rbegin(), locked));
  }
  return static_cast<uint32_t>(std::min<uint64_t>(span, 0xFFFFFFFFu));
}

Result<bool> is_range_free(uint32_t start, uint32_t end, std::string_view project_id,
                           std::span<const UnicodeRegistryRange> assignments,
                           const std::set<uint32_t>& external) {
  if (first_external_in(external, start, end)) return false;
  for (const UnicodeRegistryRange& range : assignments) {
    if (range.project_id == project_id) continue;
    if (overlaps(TRY(parse_registry_range(range)), start, end)) return false;
  }
  return true;
}

Result<std::optional<ReservedRange>> find_free_unicode_range(
    uint32_t hint, uint32_t span, std::string_view project_id,
    std::span<const UnicodeRegistryRange> assignments, const std::set<uint32_t>& locked,
    const std::set<uint32_t>& external) {
  TRY(check_span_fits_area(span));
  std::vector<CodepointBounds> others = TRY(other_ranges(project_id, assignments));
  const std::optional<uint64_t> last = last_start_in_area(span, locked);
  if (!last) return std::optional<ReservedRange>();
  std::sort(others.begin(), others.end(),
            [](const CodepointBounds& a, const CodepointBounds& b) { return a.start < b.start; });
  const uint64_t g = clamp_to_area(hint);

  // Tests the candidate f: the answer, or the next candidate worth testing. A
  // later start never ends earlier, so every start up to a blocking code point
  // or range is blocked by it too.
  auto search = [&](uint64_t from, auto keep_going) -> std::optional<ReservedRange> {
    for (uint64_t f = from; keep_going(f);) {
      const uint64_t end = range_end_for(f, span, locked);
      if (auto hit = first_external_in(external, f, end)) {
        f = uint64_t{*hit} + 1;
        continue;
      }
      auto blocking = std::find_if(others.begin(), others.end(),
                                   [&](const CodepointBounds& r) { return overlaps(r, f, end); });
      if (blocking != others.end()) {
        f = uint64_t{blocking->end} + 1;
        continue;
      }
      return ReservedRange{static_cast<uint32_t>(f), static_cast<uint32_t>(end)};
    }
    return std::nullopt;
  };
  if (g <= *last) {
    if (auto found = search(g, [&](uint64_t f) { return f <= *last; })) return found;
  }
  if (hint > kSupplementaryPuaStart) {
    if (auto found =
            search(kSupplementaryPuaStart, [&](uint64_t f) { return f < g && f <= *last; })) {
      return found;
    }
  }
  return std::optional<ReservedRange>();
}

Result<std::optional<ReservedRange>> fit_locked_span(
    uint32_t hint, uint32_t span, std::string_view project_id,
    std::span<const UnicodeRegistryRange> assignments, const std::set<uint32_t>& locked,
    const std::set<uint32_t>& external) {
  if (locked.empty()) {
    return find_free_unicode_range(hint, span, project_id, assignments, locked, external);
  }
  const uint32_t first = *locked.begin();
  const uint32_t last = *locked.rbegin();
  if (assignable_in(first, last, locked) > span) {
    return fail(range_unavailable(
        fmt::format("locked codepoint span {}..{} cannot fit requested range span {}",
                    format_codepoint(first), format_codepoint(last), span)));
  }
  TRY(check_span_fits_area(span));
  // The window of starts whose range covers first..last and stays inside the
  // area: at most `first`, at most the last start that fits the area, and at
  // least the first start whose range reaches `last`.
  const std::optional<uint64_t> last_fitting = last_start_in_area(span, locked);
  if (!last_fitting) return std::optional<ReservedRange>();
  const int64_t hi = static_cast<int64_t>(std::min<uint64_t>(*last_fitting, first));
  int64_t lo = std::max<int64_t>(kSupplementaryPuaStart, int64_t{last} - (int64_t{span} - 1) - 4);
  while (lo <= hi && range_end_for(static_cast<uint64_t>(lo), span, locked) < last) ++lo;
  if (hi < lo) return std::optional<ReservedRange>();
  std::vector<CodepointBounds> others = TRY(other_ranges(project_id, assignments));

  const int64_t s = std::clamp<int64_t>(hint, lo, hi);
  auto try_start = [&](int64_t candidate) -> std::optional<ReservedRange> {
    if (candidate < lo || candidate > hi) return std::nullopt;
    const uint64_t start = static_cast<uint64_t>(candidate);
    const uint64_t end = range_end_for(start, span, locked);
    if (!block_is_free(start, end, others, external)) return std::nullopt;
    return ReservedRange{static_cast<uint32_t>(start), static_cast<uint32_t>(end)};
  };
  // Nearest to s first; of two at the same distance the lower one.
  for (int64_t distance = 0; s - distance >= lo || s + distance <= hi; ++distance) {
    if (auto found = try_start(s - distance)) return found;
    if (distance > 0) {
      if (auto found = try_start(s + distance)) return found;
    }
  }
  return std::optional<ReservedRange>();
}

Result<LockFileGuard> acquire_registry_lock(const fs::path& managed_dir) {
  // Each round needs the directory removed anew by a process that found it
  // empty under the install lock: a few in a row do not happen while this
  // process keeps making it, so the bound only keeps the loop finite. A round
  // that lost the directory, or its own hidden file in it, goes again whatever
  // stands there by now: another taker may have made the directory anew.
  constexpr int kRounds = 5;
  for (int round = 1;; ++round) {
    std::error_code ec;
    fs::create_directories(managed_dir, ec);
    if (ec) return fail(context_failed_to_create_dir(os_error(ec), managed_dir));
    Result<LockFileGuard> guard =
        acquire_lock_file(registry_lock_path(managed_dir), kRegistryLockLabel);
    if (guard || round == kRounds || !failed_for_a_missing_entry(guard.error())) return guard;
  }
}

Result<ReservedRange> reserve_unicode_range(const std::optional<fs::path>& managed_dir_override,
                                            std::string_view project_id, uint32_t codepoint_start,
                                            uint64_t glyph_count,
                                            const std::set<uint32_t>& locked) {
  const std::string id(project_id);
  if (trim_unicode_whitespace(project_id).empty()) {
    return fail("project_id cannot be empty when reserving a Unicode range");
  }
  if (!is_scalar(codepoint_start)) {
    return fail("requested codepoint_start is not a valid Unicode scalar: " +
                format_codepoint(codepoint_start));
  }
  if (glyph_count == 0)
    return fail(range_unavailable("cannot reserve a Unicode range for zero glyphs"));
  for (uint32_t cp : locked) {
    if (!is_scalar(cp)) {
      return fail(range_unavailable("glyph lock contains an invalid Unicode scalar: " +
                                    format_codepoint(cp)));
    }
    if (cp < kSupplementaryPuaStart) {
      return fail(range_unavailable(fmt::format(
          "glyph lock codepoint {} is outside supplementary private use area U+F0000..U+10FFFF",
          format_codepoint(cp))));
    }
  }

  fs::path managed_dir =
      managed_dir_override ? *managed_dir_override : managed_install_dir(TRY(user_fonts_dir()));
  LockFileGuard guard = TRY(acquire_registry_lock(managed_dir));
  const fs::path registry_path = unicode_registry_path(managed_dir);
  UnicodeRegistryFile registry = TRY(load_unicode_registry(registry_path));
  const ExternalPuaUsage external = TRY(scan_external_pua_usage(managed_dir));

  for (uint32_t cp : locked) {
    if (external.contains(cp)) {
      return fail(range_unavailable(fmt::format(
          "glyph lock/codepoint conflict: project {} uses codepoints already mapped by external "
          "installed fonts",
          id)));
    }
  }

  std::optional<std::size_t> own;
  CodepointBounds own_bounds;
  for (std::size_t i = 0; i < registry.assignments.size(); ++i) {
    const UnicodeRegistryRange& range = registry.assignments[i];
    CodepointBounds bounds = TRY(parse_registry_range(range));
    if (range.project_id == project_id) {
      own = i;
      own_bounds = bounds;
      break;
    }
    auto inside = locked.lower_bound(bounds.start);
    if (inside != locked.end() && *inside <= bounds.end) {
      return fail(range_unavailable(fmt::format(
          "glyph lock/codepoint conflict: project {} uses codepoints owned by {} ({}..{})", id,
          range.project_id, range.range_start, range.range_end)));
    }
  }

  ReservedRange result;
  if (!own) {
    uint32_t hint = clamp_to_area(locked.empty() ? codepoint_start : *locked.begin());
    uint32_t span = TRY(range_span_for_locks(glyph_count, hint, locked));
    auto found = TRY(
        find_free_unicode_range(hint, span, project_id, registry.assignments, locked, external));
    // A project with code points but no entry (every font was uninstalled,
    // which takes the registry along) keeps them all: the first free block
    // from its first one may leave some out, as when another project took the
    // code points after them, so the nearest block that covers them is taken
    // instead, as for a project whose own range must move.
    const auto covers_locked = [&](const ReservedRange& range) {
      return locked.empty() || (range.start <= *locked.begin() && *locked.rbegin() <= range.end);
    };
    if (found && !covers_locked(*found)) {
      const ReservedRange first_free = *found;
      found = TRY(fit_locked_span(hint, span, project_id, registry.assignments, locked, external));
      if (!found) {
        return fail(range_unavailable(fmt::format(
            "glyph lock/codepoint conflict: project {} has codepoints outside its owned registry "
            "range {}..{}",
            id, format_codepoint(first_free.start), format_codepoint(first_free.end))));
      }
    }
    if (!found) {
      return fail(range_unavailable(
          "Unicode range allocation failed: no disjoint supplementary private use range available "
          "for project " +
          id));
    }
    registry.assignments.push_back({id, "", ""});
    own = registry.assignments.size() - 1;
    result = *found;
  } else {
    const UnicodeRegistryRange& mine = registry.assignments[*own];
    const auto [start, end] = own_bounds;
    if (!locked.empty() && (*locked.begin() < start || *locked.rbegin() > end)) {
      return fail(range_unavailable(fmt::format(
          "glyph lock/codepoint conflict: project {} has codepoints outside its owned registry "
          "range {}..{}",
          id, mine.range_start, mine.range_end)));
    }
    uint32_t span = TRY(range_span_for_locks(glyph_count, start, locked));
    if (assignable_in(start, end, locked) >= span) return ReservedRange{start, end};

    const uint64_t new_end = range_end_for(start, span, locked);
    if (new_end > 0xFFFFFFFFu) return fail(range_unavailable("Unicode range expansion overflow"));
    bool extend = false;
    if (new_end <= kSupplementaryPuaEnd) {
      extend = TRY(is_range_free(start, static_cast<uint32_t>(new_end), project_id,
                                 registry.assignments, external));
    }
    if (extend) {
      result = {start, static_cast<uint32_t>(new_end)};
    } else {
      auto found =
          TRY(fit_locked_span(start, span, project_id, registry.assignments, locked, external));
      if (!found) {
        return fail(range_unavailable(fmt::format(
            "Unicode range conflict: cannot reserve {} codepoints for project {} without colliding "
            "with another project",
            span, id)));
      }
      result = *found;
    }
  }

  registry.assignments[*own].range_start = format_codepoint(result.start);
  registry.assignments[*own].range_end = format_codepoint(result.end);
  // The lock is checked once the new registry is whole, right before it takes
  // the registry's name: a build overtaken while paused writes nothing.
  TRY(write_unicode_registry(registry_path, registry,
                             [&guard] { return guard.still_held(kRegistryLockLabel); }));
  return result;
}

}  // namespace tallowick
