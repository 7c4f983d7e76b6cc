// Source keys: their natural order, and duplicating a glyph's source image
// under the next free numbered name.
#include "tui/model/source_keys.h"

#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "base/text.h"
#include "media/image_import.h"
#include "platform/file_io.h"
#include "project/error_contexts.h"
#include "project/project_hold.h"
#include "tui/model/glyphs.h"
#include "tui/model/open_project.h"

namespace tallowick {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters pass through untouched, so the
// text stays valid and the result does not depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered_file_name(std::string_view key) {
  std::string name = source_file_name(key);
  for (char& c : name) c = lower(c);
  return name;
}

// Gives the index just past the digits that start at `from`, or `from` itself when no digit is
// there.
std::size_t digit_run_end(const std::string& text, std::size_t from) {
  while (from < text.size() && is_digit(text[from])) ++from;
  return from;
}

// The run without its leading zeros, keeping at least its last digit.
std::string_view significant_digits(std::string_view run) {
  // Stopping one short of the end keeps a zero: "007" gives "7" and "000" gives "0".
  std::size_t first = 0;
  while (first + 1 < run.size() && run[first] == '0') ++first;
  return run.substr(first);
}

// "+"? digits, read as an unsigned 32-bit number.
std::optional<uint32_t> parse_duplicate_number(std::string_view text) {
  // std::from_chars does not accept a leading plus, so one is dropped first; a second one fails
  // the digit check below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
  }
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 32 bits, such as 4294967296, comes back as an error and counts as no
  // number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The stem of `name` as UTF-8, none when it is missing, empty or not UTF-8.
std::optional<std::string> text_stem(const std::filesystem::path& name) {
  std::string stem = name.stem().string();
  if (stem.empty() || !utf8_valid(stem)) return std::nullopt;
  return stem;
}

// The extension without its dot as UTF-8, none when there is none or it is not UTF-8.
std::optional<std::string> text_extension(const std::filesystem::path& name) {
  std::string extension = name.extension().string();
  if (extension.empty()) return std::nullopt;
  // A name ending in a bare dot yields an empty but present extension, which duplicate_name turns
  // back into the trailing dot.
  extension.erase(0, 1);
  if (!utf8_valid(extension)) return std::nullopt;
  return extension;
}

// The stem with every trailing "-<digits>" cut off (cat-2-3 gives cat); the
// whole stem when cutting would leave nothing.
std::string duplicate_base(const std::string& stem) {
  // Cutting the numbers makes a copy of a copy a sibling: duplicating cat-2 looks for the next
  // free cat-N rather than making cat-2-1. A stem such as "-5" would be cut to nothing and is kept
  // whole.
  std::string base = stem;
  for (;;) {
    std::size_t dash = base.rfind('-');
    if (dash == std::string::npos || dash + 1 == base.size()) break;
    bool digits = true;
    for (std::size_t i = dash + 1; i < base.size(); ++i) digits = digits && is_digit(base[i]);
    if (!digits) break;
    base.erase(dash);
  }
  return base.empty() ? stem : base;
}

std::string duplicate_name(const std::string& base, uint64_t number,
                           const std::optional<std::string>& extension) {
  std::string name = base + "-" + std::to_string(number);
  if (extension) name += "." + *extension;
  return name;
}

Error no_free_duplicate_name(const std::filesystem::path& file_name) {
  return Error("no free duplicate name for " + display_path(file_name));
}

// What both duplicate functions need to build names: the stem without its numbers, the extension,
// and the number to try first. That number is 64 bits wide so that one past the largest 32-bit
// value can be held and recognised.
struct DuplicatePlan {
  std::string base;
  std::optional<std::string> extension;
  uint64_t first_number = 1;  // may be 4294967296: no number left
};

// Scans the folder itself, not its subfolders, for files named base-number with the same
// extension, and starts one above the largest number found. Gaps are not filled: cat-1.png and
// cat-5.png lead to cat-6.png.
Result<DuplicatePlan> plan_duplicate(const std::filesystem::path& folder,
                                     const std::filesystem::path& file_name) {
  DuplicatePlan plan;
  plan.base = duplicate_base(text_stem(file_name).value_or("glyph"));
  plan.extension = text_extension(file_name);

  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(context_failed_to_scan_dir(os_error(ec), folder));
  std::optional<uint32_t> largest;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(context_failed_to_scan_dir(os_error(ec), folder));
    std::error_code type_ec;
    // An entry whose type cannot be read counts as not a regular file and is skipped, without
    // failing the scan.
    if (!it->is_regular_file(type_ec)) continue;
    const std::filesystem::path name = it->path().filename();
    // Extensions must match exactly, including case, so cat-5.jpg does not affect the numbering of
    // cat.png.
    if (text_extension(name) != plan.extension) continue;
    const std::string stem = name.stem().string();
    // The length test comes first because it makes the index of the dash valid and ensures
    // something follows it. For the base "cat", the stem must have at least five characters, as in
    // "cat-2".
    if (stem.size() <= plan.base.size() + 1 || !stem.starts_with(plan.base) ||
        stem[plan.base.size()] != '-') {
      continue;
    }
    // The whole rest must be a number: "cat-007" counts as 7, while "cat-2-3" leaves "2-3" and is
    // ignored.
    auto number = parse_duplicate_number(std::string_view(stem).substr(plan.base.size() + 1));
    if (number && (!largest || *number > *largest)) largest = number;
  }
  // Widened before adding, so 4294967295 gives 4294967296 instead of wrapping to 0.
  plan.first_number = largest ? uint64_t{*largest} + 1 : 1;
  return plan;
}

}  // namespace

std::string source_file_name(std::string_view key) {
  // The path's last component as a path library reads it: trailing
  // separators and "." components are ignored, and ".." names no file.
  std::string_view rest = key;
  while (!rest.empty()) {
    // Both slash kinds separate components on every platform, so a key splits the same way
    // everywhere.
    std::size_t cut = rest.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (last.empty() || last == ".") {
      if (cut == std::string_view::npos) break;
      // Drops the empty or "." component together with its separator and looks again: "a/b/./"
      // shrinks to "a/b/.", then "a/b", and gives "b".
      rest = rest.substr(0, cut);
      continue;
    }
    if (last == ".." || !utf8_valid(last)) break;
    return std::string(last);
  }
  // Without a usable file name the whole key is returned, so callers still get text to compare:
  // "icons/.." comes back unchanged.
  return std::string(key);
}

// Natural order of the file names, ignoring ASCII case and the folders. Keys in different folders
// can therefore compare equal, and equality here does not mean the same key.
std::strong_ordering compare_glyph_source_keys(std::string_view a, std::string_view b) {
  const std::string x = lowered_file_name(a);
  const std::string y = lowered_file_name(b);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < x.size() && j < y.size()) {
    if (is_digit(x[i]) && is_digit(y[j])) {
      const std::size_t x_end = digit_run_end(x, i);
      const std::size_t y_end = digit_run_end(y, j);
      std::string_view x_run(x.data() + i, x_end - i);
      std::string_view y_run(y.data() + j, y_end - j);
      std::string_view x_value = significant_digits(x_run);
      std::string_view y_value = significant_digits(y_run);
      // Without leading zeros the longer run is the larger number, so img2 sorts before img10.
      // Runs are compared as text and not converted, so even very long ones cannot overflow.
      if (x_value.size() != y_value.size()) return x_value.size() <=> y_value.size();
      if (auto order = x_value.compare(y_value); order != 0) {
        return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
      }
      // Equal values with different zero padding are ordered by run length, before any later text
      // is looked at: img2 comes before img02.
      if (x_run.size() != y_run.size()) return x_run.size() <=> y_run.size();
      i = x_end;
      j = y_end;
      continue;
    }
    if (x[i] != y[j]) {
      // Compared as unsigned so that non-ASCII bytes sort after ASCII whether or not plain char is
      // signed.
      return static_cast<unsigned char>(x[i]) <=> static_cast<unsigned char>(y[j]);
    }
    ++i;
    ++j;
  }
  // One name has run out with everything before it equal, so the shorter one comes first.
  return x.size() <=> y.size();
}

// Only works out the path and creates nothing, so the name may be taken by the time it is used.
// copy_to_next_duplicate handles that case itself.
Result<std::filesystem::path> next_duplicate_path(const std::filesystem::path& folder,
                                                  const std::filesystem::path& file_name) {
  DuplicatePlan plan = TRY(plan_duplicate(folder, file_name));
  if (plan.first_number > std::numeric_limits<uint32_t>::max()) {
    return fail(no_free_duplicate_name(file_name));
  }
  return folder / duplicate_name(plan.base, plan.first_number, plan.extension);
}

Result<std::filesystem::path> copy_to_next_duplicate(const std::filesystem::path& source,
                                                     const std::filesystem::path& folder,
                                                     const DuplicateCopyContext& context) {
  const std::filesystem::path file_name = source.filename();
  DuplicatePlan plan = TRY(plan_duplicate(folder, file_name));
  // Each name is created exclusively; one taken meanwhile moves on to the next
  // number rather than replacing what is there.
  for (uint64_t n = plan.first_number; n <= std::numeric_limits<uint32_t>::max(); ++n) {
    // The 64-bit counter can step past the 32-bit maximum, which is what ends the loop; a 32-bit
    // one would wrap and never finish.
    const std::filesystem::path target = folder / duplicate_name(plan.base, n, plan.extension);
    // Three outcomes: an error ends the search and is passed to `context` with the attempted path,
    // true means the copy was made, and false moves on to the next number.
    Result<bool> created = copy_into_new_file(source, target);
    if (!created) return fail(context(std::move(created.error()), target));
    if (*created) return target;
  }
  return fail(no_free_duplicate_name(file_name));
}

// The copy lands directly in the input folder, even when the source lies elsewhere, because only
// its file name is carried over. The result is the new file's path relative to that folder.
Result<std::string> duplicate_selected_source(const TuiApp& app, std::string_view key) {
  const GlyphEntry* entry = find_glyph_entry_by_source_key(app.glyph_entries, key);
  if (!entry) return fail("unable to locate source path for " + std::string(key));
  const std::filesystem::path file_name = entry->source_path.filename();
  // Checked before the hold is taken, since a path without a real file name gives no stem to
  // number.
  if (file_name.empty() || file_name == "." || file_name == "..") {
    return fail("invalid source file path for " + std::string(key));
  }
  const std::filesystem::path& folder = app.config.input_dir;
  // The copy goes into the project: held so that no deletion or rename runs meanwhile.
  const ProjectWorkHold hold = TRY(hold_session_project(app.config.root, "import"));
  // The hold above is a local, so it lasts until the function returns and covers both the scan and
  // the copy.
  const std::filesystem::path target = TRY(copy_to_next_duplicate(
      entry->source_path, folder, [&](Error cause, const std::filesystem::path& attempted) {
        return context_failed_to_duplicate_source_to_target(std::move(cause), entry->source_path,
                                                            attempted);
      }));
  return project_relative_path(folder, target);
}

}  // namespace tallowick
