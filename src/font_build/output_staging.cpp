#include "font_build/output_staging.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "font_build/build_lock.h"
#include "font_build/parallel.h"
#include "install/install_paths.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_facts.h"
#include "platform/file_io.h"
#include "platform/folder_swap.h"
#include "platform/leftovers.h"
#include "platform/no_replace_rename.h"
#include "platform/owned_folder.h"
#include "platform/process.h"
#include "platform/shutdown.h"
#include "project/discovery.h"
#include "project/error_contexts.h"
#include "project/held_path_texts.h"

namespace tallowick {

namespace fs = std::filesystem;

namespace {

// The absolute, normal form of a folder with symbolic links resolved and no
// trailing separator, so that "home/." compares equal to "home". An empty path
// (a manifest named without a folder) is the working folder.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path.empty() ? fs::path(".") : path, ec);
  if (!ec) {
    fs::path canonical = fs::weakly_canonical(out, ec);
    if (!ec) out = std::move(canonical);
  }
  out = out.lexically_normal();
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// Where the link `shown` (reached at `link`) leads, as its text says; a
// relative text is read from the folder the link sits in, named as `shown`
// names it.
fs::path link_target(const fs::path& link, const fs::path& shown) {
  std::error_code ec;
  const fs::path text = fs::read_symlink(link, ec);
  if (ec || text.is_absolute()) return text;
  return (shown.parent_path() / text).lexically_normal();
}

// The project's `path` as a build reaches it: through the folder `held`
// holds, wherever that stands now, else by the path itself.
fs::path reached_in(const ProjectWorkHold* held, const fs::path& path) {
  return held ? held->reach(path) : path;
}

bool has_extension(const fs::path& name, std::string_view extension) {
  const std::string text = name.string();
  return text.size() > extension.size() && text.ends_with(extension);
}

// Whether a build writes this entry of its output folder: the fonts (under any
// font name: the install builds under the family's name), the map, the sample,
// and the previews folder holding only preview pictures; with `own_staging`
// (a linked output folder), the build's staging folders named with that
// prefix. The entry's kind is its own, a link not followed; the listing's kind
// is used when it has one.
bool is_build_output_entry(const fs::directory_entry& entry, bool in_previews,
                           const std::optional<std::string>& own_staging) {
  std::error_code ec;
  const bool link = entry.is_symlink(ec);
  if (ec) return false;
  const bool regular = !link && entry.is_regular_file(ec);
  if (ec) return false;
  const fs::path name = entry.path().filename();
  if (in_previews) return regular && has_extension(name, ".png");
  if (name == "previews") return !link && entry.is_directory(ec) && !ec;
  if (own_staging && build_staging_owner(name.string(), *own_staging)) {
    return !link && entry.is_directory(ec) && !ec;
  }
  if (!regular) return false;
  return name == "glyph-map.json" || name == "glyph-sample.txt" || has_extension(name, ".ttf") ||
         has_extension(name, ".bdf");
}

// The entries of the output folder `out` that a build does not write, as
// paths below it: the folder's own in name order, then those of its previews
// folder (a real folder) in name order. With `is_previews`, `out` is a
// previews folder itself. Passed over, wherever the file system keeps a
// removed file that is still open as a hidden entry (FUSE, NFS): the entries
// of that shape, such as a replaced preview a picture viewer still shows.
// They are nobody's files; they go by themselves once the file is closed, and
// a build that moved or removed one would only give the file another such
// name.
Result<std::vector<fs::path>> foreign_entries(const fs::path& out,
                                              const std::optional<std::string>& own_staging,
                                              bool is_previews = false) {
  std::vector<fs::path> found;
  auto list = [&](const fs::path& below, bool in_previews) -> Status {
    const fs::path dir = below.empty() ? out : out / below;
    std::error_code ec;
    std::vector<fs::path> foreign;
    fs::directory_iterator it(dir, ec);
    const bool lingers = !ec && removal_lingers_at(dir);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path name = it->path().filename();
      if (lingers && names_a_removed_open_file(name.string())) continue;
      if (!is_build_output_entry(*it, in_previews, own_staging)) foreign.push_back(below / name);
    }
    if (ec) return fail(context_failed_to_clear_dir(os_error(ec), dir));
    std::sort(foreign.begin(), foreign.end());
    found.insert(found.end(), foreign.begin(), foreign.end());
    return {};
  };
  if (is_previews) {
    TRY(list("", true));
    return found;
  }
  TRY(list("", false));
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(out / "previews", ec))) TRY(list("previews", true));
  return found;
}

// Removes from the open folder `folder` the files a build writes there (with
// `in_previews`, a previews folder's pictures), each judged as foreign_entries
// judges it; a link is removed itself, never followed, and anything else stays.
void remove_outputs_in(const NoFollowFolder& folder, bool in_previews) {
  std::error_code ec;
  for (fs::directory_iterator it(folder.reach(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (is_build_output_entry(*it, in_previews, std::nullopt) && !it->is_directory(ec)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace

Status check_output_folder_is_safe(const ProjectConfig& project, const ProjectWorkHold* held) {
  // Resolved through the folder held, the project's folders are where that
  // folder stands now, and a link among them leads where it leads from there.
  const auto in_project = [&](const fs::path& path) { return resolved(reached_in(held, path)); };
  const fs::path out = in_project(project.out_dir);
  auto refuse = [&](std::string_view what) {
    return fail(fmt::format("refusing to clear build output folder {}: it {}",
                            project.out_dir.string(), what));
  };
  if (out == out.root_path()) return refuse("is the filesystem root");
  if (const auto home = user_home_dir(); home && is_within(resolved(*home), out)) {
    return refuse("is or contains the home folder");
  }
  if (const auto fonts = user_fonts_dir()) {
    const fs::path fonts_dir = resolved(*fonts);
    if (is_within(fonts_dir, out)) return refuse("is or contains the user fonts folder");
    if (is_within(out, resolved(managed_install_dir(*fonts)))) {
      return refuse("is or lies inside the managed install folder");
    }
  }
  if (is_within(in_project(project.root), out)) return refuse("is or contains the project folder");
  if (is_within(in_project(project.input_dir), out)) {
    return refuse("is or contains the input folder");
  }
  if (is_within(in_project(project.root / kManifestFileName), out)) {
    return refuse("is or contains the manifest");
  }
  return {};
}

Status check_output_folder_is_replaceable(const ProjectConfig& project,
                                          const ProjectWorkHold* held) {
  const fs::path& out = project.out_dir;
  // Looked at through the folder held; texts name it as the project does.
  const fs::path at = reached_in(held, out);
  const bool linked = is_link(at);
  std::error_code ec;
  const auto status = fs::status(at, ec);
  if (ec || !fs::exists(status)) {
    // A real folder in place of a link to nothing would hide the outputs from
    // where the link leads once it is there again (a drive mounted).
    if (!linked) return {};
    return fail(fmt::format("build output folder {} is a link to {}, which does not exist",
                            out.string(), link_target(at, out).string()));
  }
  if (!fs::is_directory(status)) {
    return fail("build output path is not a directory: " + out.string());
  }
  std::optional<std::string> own_staging;
  if (linked) own_staging = build_staging_prefix(resolved(at));
  if (const std::vector<fs::path> foreign =
          TRY_WRAP(foreign_entries(at, own_staging), named_as_shown, at, out);
      !foreign.empty()) {
    return fail(fmt::format(
        "refusing to clear build output folder {}: it holds {}, which a build does not write",
        out.string(), (out / foreign.front()).string()));
  }
  return {};
}

namespace {

// The project folder, open, for a staging folder made in `making`. A build
// never makes it: that would bring back a project deleted under the build.
Result<NoFollowFolder> open_project_folder(const ProjectConfig& project, const fs::path& making) {
  const fs::path folder = resolved(project.root);
  std::error_code ec;
  if (!fs::is_directory(fs::status(folder, ec))) {
    return fail("project folder does not exist: " +
                (project.root.empty() ? folder : project.root).string());
  }
  return TRY_WRAP(NoFollowFolder::open_existing(folder), context_failed_to_create_dir, making);
}

// The folder the output folder `absolute_out` (links resolved) lies in, open,
// with its missing folders made: below the project folder one by one from the
// open project folder, so none of them can be made where the project was;
// elsewhere as named (the project folder exists, and lies neither there nor
// above).
Result<NoFollowFolder> open_output_parent(NoFollowFolder project_folder,
                                          const fs::path& absolute_out) {
  const fs::path parent = absolute_out.parent_path();
  const fs::path root = project_folder.path();
  if (!is_within(parent, root)) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(context_failed_to_create_dir(os_error(ec), parent));
    return TRY_WRAP(NoFollowFolder::open_existing(parent), context_failed_to_create_dir, parent);
  }
  NoFollowFolder folder = std::move(project_folder);
  for (const fs::path& name : parent.lexically_relative(root)) {
    if (name == ".") continue;
    const fs::path below = folder.path() / name;
    folder = TRY_WRAP(folder.child(name.string()), context_failed_to_create_dir, below);
  }
  return folder;
}

// What the build kept of the output folder it replaced, in the words it says
// so with; the replaced folder itself is kept when an entry could not be
// brought back.
struct KeptEntries {
  std::vector<KeptNote> notes;
  bool old_folder_kept = false;
  // Kept where the exchange put it, under a staging name, since it could not
  // be moved to a kept name.
  bool old_folder_stays = false;
};

// How many times the replaced output folder is looked through before it is
// kept.
constexpr int kKeepRounds = 3;

// The replaced folder, looked through (`kept`, from `look_through`) and not
// kept, is removed (`remove_it`, true once it is gone), only what a build
// writes going: an entry saved into it after that look (through a handle
// still open) stops the removal, and it is looked through again, to be kept
// like any other.
template <typename Remove, typename LookThrough>
void keep_late_arrivals(KeptEntries& kept, const Remove& remove_it,
                        const LookThrough& look_through) {
  for (int round = 0; round < kKeepRounds && !kept.old_folder_kept && !remove_it(); ++round) {
    KeptEntries late = look_through();
    kept.notes.insert(kept.notes.end(), std::make_move_iterator(late.notes.begin()),
                      std::make_move_iterator(late.notes.end()));
    kept.old_folder_kept = late.old_folder_kept;
    kept.old_folder_stays = late.old_folder_stays;
  }
}

// How many kept names are tried beside a replaced folder.
constexpr int kKeptNameAttempts = 10000;

// Moves the replaced folder `from` (relative to the open folder `home`) to
// the first free name of "replaced-" + `replaced_name` (its first 64 bytes) +
// "-" + n, n from 1, beside it, never replacing anything: a name a listing
// shows and no sweep of leftovers takes, so that it stays until the user
// removes it. Its path as shown (home's joined with that name); none when it
// could not be moved.
std::optional<fs::path> move_to_kept_name(const NoFollowFolder& home, const fs::path& from,
                                          std::string_view replaced_name) {
  for (int n = 1; n <= kKeptNameAttempts; ++n) {
    const std::string name = fmt::format("replaced-{}-{}", utf8_head(replaced_name, 64), n);
    Result<bool> moved = rename_unless_taken(home.reach() / from, home.reach() / name);
    if (!moved) return std::nullopt;
    if (*moved) return home.path() / name;
  }
  return std::nullopt;
}

// A replaced folder kept for the user: the warning that says where it is, and
// whether it stays under the staging name it had (it could not be moved).
struct KeptFolder {
  KeptNote note{""};
  bool stays = false;
};

// Keeps the folder `folder` (relative to the open folder `home`), which holds
// what a build does not write, for the user: under a kept name
// (move_to_kept_name of `kept_base`), else where it is. The warning names the
// place it is in then, and `entry` (below it) when given, else says `why`:
//   "kept the replaced build output folder <out> at <kept>: it holds
//    <kept>/<entry>, which a build does not write"
// `shown_out` is the output folder as the project names it.
KeptFolder keep_replaced_folder(const NoFollowFolder& home, const fs::path& folder,
                                std::string_view kept_base, const fs::path& shown_out,
                                const std::optional<fs::path>& entry, std::string why) {
  KeptFolder kept;
  fs::path shown = home.path() / folder;
  if (const std::optional<fs::path> place = move_to_kept_name(home, folder, kept_base)) {
    shown = *place;
  } else {
    kept.stays = true;
  }
  kept.note = KeptNote("kept the replaced build output folder ").then(shown_out, " at ");
  if (entry) {
    kept.note.then(shown, ": it holds ").then(shown / *entry, ", which a build does not write");
  } else {
    kept.note.then(shown, ": " + why);
  }
  return kept;
}

// The folder a build replaced, where the exchange put it: `old`, relative to
// the open folder `home`, the output folder or, for a linked output folder,
// its previews folder; kept, it goes under a kept name beside it
// (move_to_kept_name of `name`).
struct ReplacedFolder {
  const NoFollowFolder& home;
  fs::path old;
  std::string name;
  bool is_previews = false;
};

// Brings the entries a build does not write from the replaced folder into the
// new one, `out` (reached through the folder it lies in), never replacing
// anything there: a file saved into the output folder between the build's
// check and the exchange, or written into the old folder through a handle
// still open, is kept. One that cannot be brought back (its name taken in the
// new folder), entries that keep arriving, or a folder that cannot be listed
// keep the replaced folder under a kept name. `shown_out` is the output folder
// as the project names it.
KeptEntries keep_foreign_entries(const ReplacedFolder& replaced, const fs::path& out,
                                 const fs::path& shown_out) {
  const fs::path old = replaced.home.reach() / replaced.old;
  const fs::path shown_new = replaced.is_previews ? shown_out / "previews" : shown_out;
  KeptEntries kept;
  // `entry`: the one that could not be brought back, told of at its kept place.
  auto keep_old_folder = [&](const std::optional<fs::path>& entry, std::string why) {
    KeptFolder folder = keep_replaced_folder(replaced.home, replaced.old, replaced.name, shown_out,
                                             entry, std::move(why));
    kept.notes.push_back(std::move(folder.note));
    kept.old_folder_stays = folder.stays;
    kept.old_folder_kept = true;
    return kept;
  };
  // Each round moves what the last one found; what arrives meanwhile (through
  // a handle still open) is found by the next.
  for (int round = 0; round < kKeepRounds; ++round) {
    Result<std::vector<fs::path>> foreign =
        foreign_entries(old, std::nullopt, replaced.is_previews);
    if (!foreign) {
      // Gone (nothing to keep), or not to be looked into: then it is kept.
      std::error_code ec;
      if (fs::symlink_status(old, ec).type() == fs::file_type::not_found) return kept;
      return keep_old_folder(std::nullopt, foreign.error().full_text());
    }
    if (foreign->empty()) return kept;
    // Where a removed file that is still open stays as a hidden entry, an
    // entry moved by a link and an unlink would leave one behind for a file
    // its program still has open (an editor's): there it is renamed, once
    // its name in the new folder is seen to be free.
    const bool lingers = removal_lingers_at(old);
    for (const fs::path& entry : *foreign) {
      const Status moved = lingers ? rename_no_replace_never_linking(old / entry, out / entry)
                                   : rename_no_replace(old / entry, out / entry);
      if (!moved) return keep_old_folder(entry, "");
      kept.notes.push_back(
          KeptNote("kept ")
              .then(shown_new / entry,
                    ", which a build does not write: it was saved into build output folder ")
              .then(shown_out, " during the build"));
    }
  }
  return keep_old_folder(std::nullopt, "entries a build does not write kept arriving in it");
}

// How many names a build tries for its staging folder.
constexpr int kStagingAttempts = 100;

}  // namespace

KeptNote& KeptNote::then(fs::path path, std::string after) {
  paths.push_back(std::move(path));
  words.push_back(std::move(after));
  return *this;
}

std::string KeptNote::text(const std::function<fs::path(const fs::path&)>& where) const {
  std::string out = words.front();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    out += (where ? where(paths[i]) : paths[i]).string();
    out += words[i + 1];
  }
  return out;
}

Result<StagingFolder> StagingFolder::create(const ProjectConfig& project, const StagingHold& hold,
                                            const ProjectWorkHold* project_hold) {
  const fs::path out = reached_in(project_hold, project.out_dir);
  const fs::path absolute_out = resolved(out);
  const bool linked = is_link(out);
  const NoFollowFolder* held_project = project_hold ? project_hold->folder() : nullptr;
  NoFollowFolder project_folder =
      held_project ? TRY_WRAP(held_project->duplicate(resolved(project_hold->reach(project.root))),
                              context_failed_to_create_dir, absolute_out.parent_path())
                   : TRY(open_project_folder(project, absolute_out.parent_path()));
  NoFollowFolder home = linked ? TRY_WRAP(NoFollowFolder::open_existing(absolute_out),
                                          context_failed_to_create_dir, project.out_dir)
                               : TRY(open_output_parent(std::move(project_folder), absolute_out));
  const std::string prefix = build_staging_prefix(absolute_out);
  std::vector<NoFollowFolder> swept_holds;
  std::vector<KeptNote> swept =
      sweep_abandoned(home, prefix, absolute_out.filename().string(), project.out_dir, swept_holds);
  std::error_code last_failure = std::make_error_code(std::errc::file_exists);
  fs::path path;
  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    if (shutdown_requested()) return fail(shutdown_error());
    const std::string name =
        fmt::format("{}{}-{}-{}", prefix, current_process_id(), unix_nanos(), attempt);
    path = home.path() / name;
    // Made in the open folder, which a folder put in place of its path
    // meanwhile does not take, and held through it.
    Result<bool> made = home.make_folder(name);
    if (!made) return fail(context_failed_to_create_dir(std::move(made).error(), path));
    if (!*made) {
      last_failure = std::make_error_code(std::errc::file_exists);
      continue;
    }
    auto held = hold(home, name);
    if (held && *held) {
      StagingFolder staging(path, std::move(**held), std::move(home), linked, absolute_out);
      staging.swept_notes_ = std::move(swept);
      staging.kept_holds_ = std::move(swept_holds);
      return staging;
    }
    // Not held, the folder goes: a failure ends the build, and a lock held
    // by another process judging the new folder at this moment means that
    // process leaves it there (this build runs), so another is made.
    (void)home.remove_folder(name);
    if (!held) return fail(context_failed_to_create_dir(std::move(held).error(), path));
    last_failure = std::make_error_code(std::errc::device_or_resource_busy);
  }
  return fail(context_failed_to_create_dir(os_error(last_failure), path));
}

StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      hold_(std::move(other.hold_)),
      home_(std::move(other.home_)),
      linked_(other.linked_),
      checked_(std::move(other.checked_)),
      swept_notes_(std::move(other.swept_notes_)),
      kept_holds_(std::move(other.kept_holds_)) {}

StagingFolder::~StagingFolder() {
  // Removed where it lies, through the folder kept open (moved meanwhile with
  // the project folder renamed under the build, or not): nothing is looked
  // for where its path leads now.
  if (!path_.empty()) remove(home_.reach() / path_.filename());
}

Result<std::vector<KeptNote>> StagingFolder::swap_into(
    const ProjectConfig& project, const ProjectWorkHold* held,
    const std::function<Status()>& before_exchange) {
  TRY(check_output_folder_is_safe(project, held));
  TRY(check_output_folder_is_replaceable(project, held));
  TRY(check_output_folder_is_unmoved(project, held));
  std::vector<KeptNote> notes = std::move(swept_notes_);
  std::vector<KeptNote> kept_notes = linked_ ? TRY(move_into_linked_folder(project, before_exchange))
                                             : TRY(swap_into_folder(project, before_exchange));
  notes.insert(notes.end(), std::make_move_iterator(kept_notes.begin()),
               std::make_move_iterator(kept_notes.end()));
  return notes;
}

Result<std::vector<KeptNote>> StagingFolder::swap_into_folder(
    const ProjectConfig& project, const std::function<Status()>& before_exchange) {
  const fs::path out_name = checked_.filename();
  // The folder replaced is held from before the exchange, which puts it under
  // the staging folder's name, until the keep step is done with it: no sweep
  // of leftovers takes it meanwhile, however long this build is held up.
  std::optional<NoFollowFolder> replaced;
  if (auto held = hold_owned_folder(home_.reach() / out_name); held && *held) {
    replaced = std::move(**held);
  }
  if (before_exchange) TRY(before_exchange());
  const fs::path old = TRY_WRAP(swap_in_folder_at(home_, path_.filename(), out_name),
                                context_failed_to_clear_dir, project.out_dir);
  path_.clear();
  hold_.reset();
  if (old.empty()) return std::vector<KeptNote>();
  const fs::path aside = home_.reach() / old.filename();
  if (!replaced || !replaced->is_entry_at(aside)) {
    // Another folder took the output folder's place just before the exchange.
    replaced.reset();
    if (auto held = hold_owned_folder(aside); held && *held) replaced = std::move(**held);
  }
  // Where locks do not work it is judged by this build's id and its age,
  // which starts now that it is a leftover.
  (void)restart_leftover_age(aside);
  KeptEntries kept = keep_foreign_entries({home_, old.filename(), out_name.string()},
                                          home_.reach() / out_name, project.out_dir);
  keep_late_arrivals(
      kept, [&] { return remove(aside); },
      [&] {
        return keep_foreign_entries({home_, old.filename(), out_name.string()},
                                    home_.reach() / out_name, project.out_dir);
      });
  if (kept.old_folder_stays && replaced) kept_holds_.push_back(std::move(*replaced));
  return std::move(kept.notes);
}

std::shared_ptr<void> StagingFolder::take_kept_holds() {
  if (kept_holds_.empty()) return nullptr;
  return std::make_shared<std::vector<NoFollowFolder>>(std::exchange(kept_holds_, {}));
}

StagingFolder::StagingFolder(fs::path path, NoFollowFolder hold, NoFollowFolder home, bool linked,
                             fs::path checked)
    : path_(std::move(path)),
      hold_(std::move(hold)),
      home_(std::move(home)),
      linked_(linked),
      checked_(std::move(checked)) {}

// The output folder must lie where the build checked it and made its staging
// folder: a link on its way pointed elsewhere meanwhile would otherwise take
// the swap, or the outputs, into a folder nobody checked.
Status StagingFolder::check_output_folder_is_unmoved(const ProjectConfig& project,
                                                     const ProjectWorkHold* held) const {
  const fs::path out = reached_in(held, project.out_dir);
  const fs::path now = resolved(out);
  const bool unmoved = linked_ ? is_link(out) && home_.is_at(now)
                               : !is_link(out) && now.filename() == checked_.filename() &&
                                     home_.is_at(now.parent_path());
  if (unmoved) return {};
  return fail(fmt::format(
      "refusing to clear build output folder {}: it now leads to {}, not to {} as when the "
      "build began",
      project.out_dir.string(), now.string(), checked_.string()));
}

Result<std::vector<KeptNote>> StagingFolder::move_into_linked_folder(
    const ProjectConfig& project, const std::function<Status()>& before_exchange) {
  const fs::path staged = path_.filename();
  const auto still_held = [&]() -> Status {
    if (before_exchange) return before_exchange();
    return {};
  };
  TRY(still_held());
  const fs::path old_previews = TRY_WRAP(swap_in_folder_at(home_, staged / "previews", "previews"),
                                         context_failed_to_clear_dir, project.out_dir / "previews");
  KeptEntries kept;
  // Where the exchange put the replaced previews folder: in the staging
  // folder, as "previews", or, by two renames, as "previews.old", which then
  // takes at once the name "previews" that the new previews have left: what
  // stays of it in the staging folder (a build cut short here, or a preview
  // still open, which goes by itself once closed) is then judged by a later
  // build's sweep as what a build writes.
  fs::path old;
  if (!old_previews.empty()) {
    old = staged / old_previews.filename();
    if (old.filename() != "previews" && rename_within(home_, old, staged / "previews")) {
      old = staged / "previews";
    }
    const auto look_through = [&] {
      return keep_foreign_entries({home_, old, "previews", true}, home_.reach() / "previews",
                                  project.out_dir);
    };
    kept = look_through();
    keep_late_arrivals(
        kept, [&] { return remove(home_.reach() / old, true); }, look_through);
  }
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(path_, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    // The previews are in place already; the replaced ones stay.
    const fs::path name = it->path().filename();
    if (name != "previews" && name != old.filename()) names.push_back(name);
  }
  if (ec) return fail(context_failed_to_clear_dir(os_error(ec), path_));
  for (const fs::path& name : names) {
    TRY(still_held());
    TRY_WRAP(rename_within(home_, staged / name, name), context_failed_to_write_path,
             project.out_dir / name);
  }
  if (kept.old_folder_stays) {
    // Left where it is, with the replaced previews folder in it, and held
    // while the warning that names it may be read.
    path_.clear();
    if (hold_) kept_holds_.push_back(std::move(*hold_));
    hold_.reset();
  }
  return std::move(kept.notes);
}

std::vector<KeptNote> StagingFolder::sweep_abandoned(const NoFollowFolder& home,
                                                     const std::string& prefix,
                                                     const std::string& out_name,
                                                     const fs::path& shown_out,
                                                     std::vector<NoFollowFolder>& holds) {
  std::vector<KeptNote> notes;
  LeftoverFolders staging;
  staging.names = [&prefix](std::string_view name) -> std::optional<LeftoverName> {
    const std::optional<uint64_t> maker = build_staging_owner(name, prefix);
    if (!maker) return std::nullopt;
    return LeftoverName{maker};
  };
  // Held while it is judged and while it goes or is kept.
  staging.remove = [&](NoFollowFolder claimed) {
    const fs::path name = claimed.path().filename();
    // Judged as a build judges the output folder it replaced: a build's own
    // staging folder, or an output folder it swapped out, holds only what a
    // build writes. Listed by its path, which a failure names to the user;
    // it is held, so nothing of the program's own moves it meanwhile.
    Result<std::vector<fs::path>> foreign = foreign_entries(claimed.path(), std::nullopt);
    if (foreign && foreign->empty()) {
      // Only what a build writes goes: anything saved into it meanwhile
      // keeps it, as it would have been kept had it been there already.
      if (remove(claimed.path())) return;
      foreign = foreign_entries(claimed.path(), std::nullopt);
      if (foreign && foreign->empty()) return;  // left for a later sweep
    }
    std::optional<fs::path> entry;
    std::string why;
    if (foreign) {
      entry = foreign->front();
    } else {
      why = foreign.error().full_text();
    }
    KeptFolder kept = keep_replaced_folder(home, name, out_name, shown_out, entry, why);
    notes.push_back(std::move(kept.note));
    if (kept.stays) holds.push_back(std::move(claimed));
  };
  remove_abandoned_folders(home.path(), staging);
  return notes;
}

bool StagingFolder::remove(const fs::path& path, bool is_previews) {
  if (path.empty()) return true;
  std::error_code ec;
  const auto folder = NoFollowFolder::open_existing(path);
  if (!folder) {
    fs::remove(path, ec);  // a link or a file in its place: that alone
    return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
  }
  std::optional<NoFollowFolder> previews;
  if (!is_previews) {
    if (auto opened = NoFollowFolder::open_existing(folder->reach() / "previews")) {
      previews = std::move(*opened);
    }
  }
  const auto remove_part = [&](size_t i) -> Status {
    if (i == 0) {
      if (previews) remove_outputs_in(*previews, true);
    } else {
      remove_outputs_in(*folder, is_previews);
    }
    return {};
  };
  // The workers start nothing once the program is ending: whatever they left
  // goes here.
  if (!parallel_for_each_index(2, remove_part)) {
    (void)remove_part(0);
    (void)remove_part(1);
  }
  // Each folder goes only once empty.
  if (previews) fs::remove(folder->reach() / "previews", ec);
  fs::remove(path, ec);
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

}  // namespace tallowick
