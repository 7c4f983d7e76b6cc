#include "project/source_images.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/canonical_path.h"
#include "project/error_contexts.h"

namespace tallowick {

namespace fs = std::filesystem;

bool is_supported_image_path(const fs::path& path) {
  static constexpr std::array<std::string_view, 7> kSupported = {"png", "jpg",  "jpeg", "bmp",
                                                                 "gif", "webp", "svg"};
  // fs::path::extension() gives "" for ".png" and "." for "name.", as wanted.
  std::string extension = path.extension().string();
  if (extension.size() < 2 || !utf8_valid(extension)) return false;
  extension = ascii_lower(std::string_view(extension).substr(1));
  return std::find(kSupported.begin(), kSupported.end(), extension) != kSupported.end();
}

namespace {

// A walk failure as the walker words it: the path it stood on and the system's error.
Error walk_error(const fs::path& at, std::error_code ec) {
  return Error(at.string() + ": " + os_error_text(ec));
}

Error loop_error(const fs::path& link, const fs::path& ancestor) {
  return Error("file system loop found: " + link.string() + " points to an ancestor " +
               ancestor.string());
}

// The first of `ancestors` that is the same folder as `folder`, if any.
std::optional<fs::path> ancestor_equal_to(const fs::path& folder,
                                          const std::vector<fs::path>& ancestors) {
  for (const fs::path& ancestor : ancestors) {
    std::error_code ec;
    if (fs::equivalent(folder, ancestor, ec)) return ancestor;
  }
  return std::nullopt;
}

// Whether the folder the link `link` leads to holds the link: it is the folder
// the link sits in (a link to ".") or one above it (a link to ".."), as the
// folders really lie, whatever links the walk took to get there.
bool leads_above_itself(const fs::path& link) {
  const std::optional<fs::path> target = canonical_path(link);
  const std::optional<fs::path> folder = canonical_path(link.parent_path());
  if (!target || !folder) return false;
  return std::mismatch(target->begin(), target->end(), folder->begin(), folder->end()).first ==
         target->end();
}

}  // namespace

Status walk_source_images(const fs::path& dir,
                          const std::function<void(const fs::path&, const FileFacts&)>& visit,
                          SourceWalk mode) {
  const bool pass_over = mode == SourceWalk::PassOver;
  const fs::directory_options options =
      pass_over ? fs::directory_options::skip_permission_denied : fs::directory_options::none;
  const auto scanning = [&](Error cause) {
    return fail(context_failed_while_scanning_dir(std::move(cause), dir));
  };
  const fs::directory_iterator end;
  std::error_code ec;
  // The listings open, the walked folder's first, each beside the folder it
  // lists: the folders open above the current entry.
  std::vector<fs::directory_iterator> listings;
  std::vector<fs::path> ancestors{dir};
  listings.emplace_back(dir, options, ec);
  if (ec) return scanning(walk_error(dir, ec));
  // Folders below that may not be opened are passed over, but `dir` itself must
  // open: a listing that found nothing tells whether it did.
  if (pass_over && listings.back() == end) {
    fs::directory_iterator listing(dir, ec);
    if (ec) return scanning(walk_error(dir, ec));
  }
  while (!listings.empty()) {
    fs::directory_iterator& listing = listings.back();
    if (listing == end) {
      listings.pop_back();
      ancestors.pop_back();
      continue;
    }
    const fs::path path = listing->path();
    // The next entry of this folder comes after the current one's contents.
    const auto next = [&]() -> Status {
      listing.increment(ec);
      // A listing that broke off names the folder listed.
      if (ec) return scanning(walk_error(ancestors.back(), ec));
      return {};
    };
    // An entry gone by the time it is reached (a temporary file another
    // process named or removed meanwhile) is passed over.
    const auto gone = [&] {
      std::error_code type_ec;
      return !fs::exists(fs::symlink_status(path, type_ec));
    };
    // One stat gives the target's kind, size and time; a dangling link fails here.
    Result<FileFacts> facts = file_facts(path);
    if (!facts) {
      if (gone()) {
        TRY(next());
        continue;
      }
      return scanning(Error(path.string() + ": " + facts.error().message()));
    }
    if (facts->kind != FileKind::Directory) {
      if (facts->kind == FileKind::Regular && is_supported_image_path(path)) visit(path, *facts);
      TRY(next());
      continue;
    }
    // Only a link can lead back into a folder being walked; stop there rather
    // than walk the same folders again and again. Passing over, the link is
    // not followed, nor one into a folder that holds it: the folders it leads
    // back to are walked where they lie or not at all, never through the link,
    // which would count the same pictures again (and, through "..", the
    // folders around them).
    const bool is_link = fs::is_symlink(fs::symlink_status(path, ec));
    if (ec) {
      if (gone()) {
        TRY(next());
        continue;
      }
      return scanning(walk_error(path, ec));
    }
    if (is_link) {
      const std::optional<fs::path> ancestor = ancestor_equal_to(path, ancestors);
      if (pass_over && (ancestor || leads_above_itself(path))) {
        TRY(next());
        continue;
      }
      if (ancestor) return scanning(loop_error(path, *ancestor));
    }
    TRY(next());
    fs::directory_iterator sub(path, options, ec);
    if (ec) {
      if (gone()) continue;
      return scanning(walk_error(path, ec));
    }
    // `listing` may move as the stack grows: it is not used from here on.
    listings.push_back(std::move(sub));
    ancestors.push_back(path);
  }
  return {};
}

Result<std::vector<fs::path>> collect_source_images(const fs::path& input_dir) {
  std::error_code ec;
  const fs::file_status root_status = fs::status(input_dir, ec);
  if (ec || !fs::exists(root_status))
    return fail("input_dir does not exist: " + input_dir.string());

  std::vector<fs::path> images;
  if (!fs::is_directory(root_status)) {
    // Only regular files count: a FIFO or device would block the build reading it.
    if (fs::is_regular_file(root_status) && is_supported_image_path(input_dir)) {
      images.push_back(input_dir);
    }
  } else {
    TRY(walk_source_images(
        input_dir, [&](const fs::path& path, const FileFacts&) { images.push_back(path); }));
  }
  if (images.empty()) return fail("no supported images found in " + input_dir.string());
  std::sort(images.begin(), images.end(),
            [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  return images;
}

}  // namespace tallowick
