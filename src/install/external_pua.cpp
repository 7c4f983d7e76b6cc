/*
 * Collects the supplementary private-use code points that fonts outside the managed directory map,
 * parsing only the font files that its cache cannot answer for. The scan turns the cached entries
 * into a map keyed by path text, walks the font roots, and serves each font from that map or from
 * its bytes. It then writes back the entries whose paths this walk met. The JSON readers and
 * writers serve that cache, and a failure on either side costs rereading rather than the scan's
 * result.
 */
#include "install/external_pua.h"

#include <fmt/format.h>

#include <map>
#include <system_error>

#include "base/path_text.h"
#include "base/text.h"
#include "install/font_codepoints.h"
#include "install/install_paths.h"
#include "install/installed_fonts.h"
#include "platform/atomic_write.h"
#include "platform/file_io.h"

namespace tallowick {
namespace fs = std::filesystem;

namespace {

// The position in this table is the field number that the entry reader's switch receives, so
// reordering the names means reordering the cases.
constexpr JsonField kEntryFields[] = {
    {"path"}, {"size_bytes"}, {"modified_unix_ms"}, {"codepoints", JsonPresence::Defaulted}};
constexpr JsonField kFileFields[] = {{"version"}, {"entries", JsonPresence::Defaulted}};

// Whether `path` lies at or below `dir`, by whole components as written.
bool is_below(const fs::path& path, const fs::path& dir) {
  // Comparing components instead of text keeps `/a/fonts2` from counting as below `/a/fonts`.
  // Nothing is normalized, so links and `..` are not resolved.
  auto p = path.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d) {
    if (d->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *d) return false;
    ++p;
  }
  return true;
}

// Times before 1970 become 0, and the division rounds down: 1,999,999 ns gives 1 ms.
uint64_t unix_millis_of(const FileStamp& stamp) {
  if (stamp.modified_unix_ns < 0) return 0;
  return static_cast<uint64_t>(stamp.modified_unix_ns) / 1'000'000;
}

// A cache that cannot be read or parsed, or whose version is not 1, becomes an empty one, so the
// scan reads every font afresh.
ExternalPuaCacheFile load_cache(const fs::path& path) {
  auto text = read_file_bytes(path, kStateFileSizeLimit);
  if (!text) return {};
  auto cache = deserialize_external_pua_cache_file(std::string_view(*text));
  if (!cache || cache->version != 1) return {};
  return std::move(*cache);
}

// Every regular file below `root`: depth first, no links followed below the
// root, unreadable folders and entries skipped.
template <class OnFile>
void walk_files(const fs::path& root, OnFile&& on_file) {
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    // With error codes nothing throws here: a folder that fails to open or to advance ends its own
    // loop, and the pending folders are still visited.
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code type_ec;
      // This reports a link as a link, so it matches neither branch below, and a link to a parent
      // folder cannot make the walk endless.
      fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        pending.push_back(it->path());
      } else if (fs::is_regular_file(status)) {
        on_file(it->path());
      }
    }
  }
}

}  // namespace

Result<ExternalPuaCacheEntry> deserialize_external_pua_cache_entry(const JsonValue& value) {
  ExternalPuaCacheEntry out;
  auto walked = json_read_record(value, "ExternalPuaCacheEntry", kEntryFields,
                                 [&](std::size_t field, const JsonValue& v) -> Status {
                                   switch (field) {
                                     case 0:
                                       out.path = TRY(json_read_string(v));
                                       break;
                                     case 1:
                                       out.size_bytes = TRY(json_read_u64(v));
                                       break;
                                     case 2:
                                       out.modified_unix_ms = TRY(json_read_u128(v));
                                       break;
                                     default:
                                       out.codepoints =
                                           TRY(json_read_list<uint32_t>(v, json_read_u32));
                                       break;
                                   }
                                   return {};
                                 });
  // TRY inside the lambda leaves only the lambda, so a bad field value surfaces here as the
  // failure of the whole walk.
  if (!walked) return fail(std::move(walked).error());
  return out;
}

Result<std::vector<ExternalPuaCacheEntry>> visit_external_pua_cache_entry_seq(
    const JsonValue& array) {
  return json_read_list<ExternalPuaCacheEntry>(
      array, [](const JsonValue& e) { return deserialize_external_pua_cache_entry(e); });
}

Result<ExternalPuaCacheFile> deserialize_external_pua_cache_file(const JsonValue& value) {
  ExternalPuaCacheFile out;
  auto walked = json_read_record(value, "ExternalPuaCacheFile", kFileFields,
                                 [&](std::size_t field, const JsonValue& v) -> Status {
                                   if (field == 0) {
                                     out.version = TRY(json_read_u32(v));
                                   } else {
                                     out.entries = TRY(visit_external_pua_cache_entry_seq(v));
                                   }
                                   return {};
                                 });
  if (!walked) return fail(std::move(walked).error());
  return out;
}

Result<ExternalPuaCacheFile> deserialize_external_pua_cache_file(std::string_view text) {
  return deserialize_external_pua_cache_file(TRY(parse_json(text)));
}

Result<OrderedJson> serialize_external_pua_cache_entry(const ExternalPuaCacheEntry& entry) {
  // The reader accepts 128 bits, the writer only 64. One such entry fails the whole cache file,
  // but the scan replaces it once it can read that font, because its own 64-bit time never
  // matches.
  if (entry.modified_unix_ms > JsonU128{UINT64_MAX}) {
    return fail("modified_unix_ms does not fit the JSON writer");
  }
  OrderedJson out = OrderedJson::object();
  out["path"] = entry.path;
  out["size_bytes"] = entry.size_bytes;
  out["modified_unix_ms"] = static_cast<uint64_t>(entry.modified_unix_ms);
  OrderedJson codepoints = OrderedJson::array();
  for (uint32_t cp : entry.codepoints) codepoints.push_back(cp);
  out["codepoints"] = std::move(codepoints);
  return out;
}

Result<std::string> serialize_external_pua_cache_file(const ExternalPuaCacheFile& file) {
  OrderedJson doc = OrderedJson::object();
  doc["version"] = file.version;
  OrderedJson entries = OrderedJson::array();
  for (const ExternalPuaCacheEntry& entry : file.entries) {
    entries.push_back(TRY(serialize_external_pua_cache_entry(entry)));
  }
  doc["entries"] = std::move(entries);
  return dump_json_pretty(doc);
}

Result<ExternalPuaUsage> scan_external_pua_usage(const fs::path& managed_dir) {
  const std::vector<fs::path> roots = TRY(external_font_roots());
  const fs::path cache_path = external_pua_cache_path(managed_dir);
  ExternalPuaCacheFile old_cache = load_cache(cache_path);
  const std::vector<fs::path> tracked = TRY(list_installed_ttf_paths(managed_dir));

  // The map's order gives the rewritten cache its sorting by path. If the old cache repeats a
  // path, the later entry wins.
  std::map<std::string, ExternalPuaCacheEntry> lookup;
  for (ExternalPuaCacheEntry& entry : old_cache.entries) {
    // The key is copied first because the entry, its path included, is moved in the same call.
    std::string key = entry.path;
    lookup.insert_or_assign(std::move(key), std::move(entry));
  }

  ExternalPuaUsage usage;
  std::set<std::string> seen;
  auto handle = [&](const fs::path& path) {
    if (!is_font_file(path)) return;
    if (is_below(path, managed_dir)) return;
    for (const fs::path& installed : tracked) {
      if (paths_match(path, installed)) return;
    }
    // LastResort is a fallback font with placeholder glyphs for all of Unicode, so counting it
    // would make every private-use code point look taken.
    const std::string stem = path.stem().string();
    if (utf8_valid(stem) && ascii_iequals(stem, "lastresort")) return;

    std::string text = display_path(path);
    // Marked before the file is examined, so a font that cannot be read this time still keeps its
    // old entry. Files skipped above are never marked and drop out of the cache.
    seen.insert(text);
    const std::optional<FileStamp> stamp = file_stamp(path);
    if (!stamp) return;
    const uint64_t size = stamp->size_bytes;
    const uint64_t modified = unix_millis_of(*stamp);
    // Both values must match: an entry with 1000 bytes at 5000 ms is not used for a file of 1000
    // bytes at 5001 ms.
    if (auto hit = lookup.find(text); hit != lookup.end() && hit->second.size_bytes == size &&
                                      hit->second.modified_unix_ms == modified) {
      usage.insert(hit->second.codepoints.begin(), hit->second.codepoints.end());
      return;
    }
    auto bytes = read_file_bytes(path);
    if (!bytes) return;  // keeps whatever the cache had, uncounted this time
    std::set<uint32_t> found = font_codepoints(*bytes);
    usage.insert(found.begin(), found.end());
    // An empty result is stored too, so a font without such code points is not parsed again while
    // unchanged. The set's order makes the list ascending.
    lookup.insert_or_assign(
        text, ExternalPuaCacheEntry{text, size, modified, {found.begin(), found.end()}});
  };
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    walk_files(root, handle);
  }

  ExternalPuaCacheFile new_cache;
  // Entries of fonts that are gone are dropped here, which keeps the cache from growing. Those in
  // a folder that could not be opened go too, and are read again later.
  for (auto& [key, entry] : lookup) {
    if (seen.contains(key)) new_cache.entries.push_back(std::move(entry));
  }
  // A cache that cannot be written costs the next scan some reads, nothing else.
  if (auto text = serialize_external_pua_cache_file(new_cache)) {
    (void)write_file_atomically(cache_path, *text);
  }
  return usage;
}

}  // namespace tallowick
