#include "media/image_import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "base/text.h"
#include "media/frame_extract.h"
#include "media/image_pipeline.h"
#include "media/media_files.h"
#include "platform/atomic_write.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_facts.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "platform/program_lookup.h"
#include "platform/shutdown.h"
#include "project/error_contexts.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

// Any failure while comparing only means "not the same file".
bool same_file_present(const fs::path& source, const fs::path& target) {
  std::error_code ec1;
  std::error_code ec2;
  const fs::path a = fs::canonical(source, ec1);
  const fs::path b = fs::canonical(target, ec2);
  if (!ec1 && !ec2 && a == b) return true;
  const auto size_a = fs::file_size(target, ec1);
  const auto size_b = fs::file_size(source, ec2);
  if (ec1 || ec2 || size_a != size_b) return false;
  auto bytes_a = read_file_bytes(target);
  auto bytes_b = read_file_bytes(source);
  return bytes_a && bytes_b && *bytes_a == *bytes_b;
}

// The stem and extension of a file name, as the free-name search uses them.
std::pair<std::string, std::string> stem_and_extension(const fs::path& file_name) {
  std::string stem = file_name.stem().string();
  if (stem.empty() || !utf8_valid(stem)) stem = "glyph";
  std::string ext;
  if (auto e = file_name_extension(file_name); e && utf8_valid(*e)) ext = *e;
  return {stem, ext};
}

// Places the file at the natural name when it is free, else at the first free
// "<stem>-N[.ext]": `place` puts it at a name, false when that name is taken,
// its failures worded. Returns the path and whether it was renamed.
template <class Place>
Result<std::pair<fs::path, bool>> place_at_free_name(const fs::path& images_dir,
                                                     const fs::path& file_name, Place place) {
  const fs::path natural = images_dir / file_name;
  if (TRY(place(natural))) return std::pair{natural, false};
  const auto [stem, ext] = stem_and_extension(file_name);
  for (uint64_t n = 1;; ++n) {
    const fs::path candidate = images_dir / (ext.empty() ? fmt::format("{}-{}", stem, n)
                                                         : fmt::format("{}-{}.{}", stem, n, ext));
    if (TRY(place(candidate))) return std::pair{candidate, true};
  }
}

}  // namespace

PlacedPictures::~PlacedPictures() {
  if (shutdown_requested()) remove();
}

Status PlacedPictures::before_placing() {
  if (!may_place_) return {};
  Status may = may_place_();
  if (!may) remove();
  return may;
}

void PlacedPictures::add(fs::path placed) {
  if (record_.placed) (void)record_.placed(placed);
  placed_.push_back(std::move(placed));
}

BeforeNaming PlacedPictures::before_naming(fs::path at) {
  if (!record_.placing) return {};
  return [this, at = std::move(at)](int fd) -> Status {
    (void)record_.placing(at, fd);
    return {};
  };
}

void PlacedPictures::keep() {
  placed_.clear();
  if (record_.settled) record_.settled();
}

void PlacedPictures::remove() {
  for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
    std::error_code ignored;
    fs::remove(*it, ignored);
  }
  placed_.clear();
  if (record_.settled) record_.settled();
}

bool picture_decodes(const fs::path& path) { return load_source_rgba(path, 16).has_value(); }

bool is_supported_image_extension(const fs::path& path) {
  static constexpr std::array<std::string_view, 7> kExtensions{"png",  "jpg",  "jpeg", "bmp",
                                                               "webp", "avif", "svg"};
  const auto ext = file_name_extension(path);
  if (!ext || !utf8_valid(*ext)) return false;
  const std::string lowered = ascii_lower(*ext);
  return std::find(kExtensions.begin(), kExtensions.end(), lowered) != kExtensions.end();
}

std::string project_relative_path(const fs::path& root, const fs::path& path) {
  fs::path shown = path;
  auto r = root.begin();
  auto p = path.begin();
  while (r != root.end() && p != path.end() && *r == *p) {
    ++r;
    ++p;
  }
  // An empty trailing component (root given with a final separator) is no mismatch.
  if (r != root.end() && r->empty() && std::next(r) == root.end()) ++r;
  if (r == root.end()) {
    fs::path rest;
    for (; p != path.end(); ++p) rest /= *p;
    shown = rest;
  }
  std::string text = lossy_utf8(shown.string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::optional<fs::path> imported_file_name(const fs::path& source) {
  const fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  if (has_extension(source, "avif")) {
    std::string stem = name.stem().string();
    if (stem.empty() || !utf8_valid(stem)) stem = "glyph";
    return fs::path(stem + ".png");
  }
  return name;
}

Error missing_file_name_error(const fs::path& path) {
  return Error(fmt::format("missing file name for {}", path.string()));
}

std::optional<fs::path> find_ffmpeg() {
  const Platform platform = host_platform();
  // Windows: any regular file; elsewhere a regular file with an execute bit set.
  auto usable = [platform](const fs::path& candidate) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) return false;
    if (platform == Platform::Windows) return true;
    const auto perms = fs::status(candidate, ec).permissions();
    return !ec && (perms & (fs::perms::owner_exec | fs::perms::group_exec |
                            fs::perms::others_exec)) != fs::perms::none;
  };
  return find_program_with("ffmpeg", platform, env_var("PATH"), env_var("PATHEXT"), true, usable);
}

std::string ffmpeg_failure_text(const ProcessOutput& run) {
  std::string text(trim_unicode_whitespace(lossy_utf8(run.stderr_text)));
  if (!run.signal) return text;
  return text.empty() ? run.status_text() : run.status_text() + ": " + text;
}

Result<bool> convert_avif_to_png(const fs::path& source, const fs::path& target,
                                 const BeforeNaming& before_naming) {
  const auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return fail("ffmpeg not found; install ffmpeg to import AVIF images");
  std::error_code ec;
  // A name already taken costs no conversion; one taken meanwhile is found
  // when the picture is given its name.
  if (fs::exists(fs::symlink_status(target, ec))) return false;
  // ffmpeg writes into a private folder of the system's temporary folder, held
  // for this conversion and removed with everything in it when it ends: the
  // target's own folder may be one that only this process can reach (a held
  // project's), and a half-written picture never stands in the images folder.
  Result<FrameExtractDir> created = create_frame_extract_dir("avif");
  if (!created) {
    return fail(context_failed_to_import_path_into_dir(std::move(created).error(), source, target));
  }
  const FrameExtractDir folder = std::move(*created);
  std::string shown_name = target.filename().string();
  if (shown_name.empty() || !utf8_valid(shown_name)) shown_name = "image.png";
  const fs::path converted =
      folder.path() / fmt::format(".{}.tallowick-avif-{}-{}.tmp.png", shown_name,
                                  current_process_id(), unix_nanos());
  // Absolute paths, so a name such as "concat:x" cannot choose an ffmpeg
  // protocol; the format is named rather than read from the name.
  const fs::path input = fs::absolute(source, ec);
  auto run = run_process({ffmpeg->string(), "-v", "error", "-y", "-i", input.string(), "-frames:v",
                          "1", "-f", "image2", "-c:v", "png", converted.string()});
  if (!run) return fail(context_failed_to_run_ffmpeg_for_path(std::move(run).error(), source));
  if (!run->success()) {
    return fail(fmt::format("AVIF conversion failed for {}: {}", source.string(),
                            ffmpeg_failure_text(*run)));
  }
  // The picture is readable by no more people than its source, and takes its
  // name in the images folder as a copied picture does.
  narrow_permissions_to(converted, source);
  Result<bool> placed = copy_into_new_file(converted, target, before_naming);
  if (!placed) {
    return fail(
        context_failed_to_place_converted_avif(std::move(placed).error(), converted, target));
  }
  return *placed;
}

Status import_image_file(const fs::path& images_dir, const fs::path& source,
                         const std::optional<fs::path>& file_name, MediaImportReport& report,
                         bool check_extension, PlacedPictures* placed) {
  if (check_extension && !is_supported_image_extension(source)) {
    ++report.unsupported;
    return {};
  }
  const std::optional<fs::path> name = file_name ? file_name : imported_file_name(source);
  if (!name) return fail(missing_file_name_error(source));
  TRY(check_source_file_size(source));
  const fs::path natural = images_dir / *name;
  if (same_file_present(source, natural)) {
    // Taken up by this import: its modification time moves on, so it is no
    // longer the very file that another import placed there, and that
    // import's take-back (which removes a placed file only while it is the
    // very file placed, time included) leaves it to the import relying on it
    // now. A file that cannot be marked is used all the same.
    move_modification_time_on(natural);
    report.resolved_paths.push_back(project_relative_path(images_dir, natural));
    ++report.already_present;
    return {};
  }

  if (placed) TRY(placed->before_placing());
  // The picture takes its name only once whole, never replacing what is there.
  const bool avif = has_extension(source, "avif");
  const auto [destination, renamed] =
      TRY(place_at_free_name(images_dir, *name, [&](const fs::path& at) -> Result<bool> {
        const BeforeNaming recorded = placed ? placed->before_naming(at) : BeforeNaming();
        if (avif) return convert_avif_to_png(source, at, recorded);
        Result<bool> copied = copy_into_new_file(source, at, recorded);
        if (!copied) {
          return fail(
              context_failed_to_import_path_into_dir(std::move(copied).error(), source, at));
        }
        return *copied;
      }));
  if (placed) placed->add(destination);
  const std::string relative = project_relative_path(images_dir, destination);
  report.resolved_paths.push_back(relative);
  report.added_paths.push_back(relative);
  ++report.added;
  if (renamed) ++report.renamed;
  return {};
}

}  // namespace tallowick
