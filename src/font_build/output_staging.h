// A build's output folder (`out_dir`): the checks that keep a build from
// clearing what it must not, and the staging folder the outputs are written
// into before they take the output folder's place.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "font_build/build_lock.h"
#include "platform/no_follow_folder.h"
#include "project/project.h"
#include "project/project_hold.h"

namespace tallowick {

// The output folder comes from a file and may name anything. Refuse, whatever
// it holds, the folders whose loss would destroy the project, the installed
// fonts or more.
//
// With `held` (the project folder the build holds), both checks judge the
// project's folders through the folder held, wherever it stands now: a project
// another process put at the project's name meanwhile is not looked at. A
// link on the way (the output folder itself, or a folder above it in the
// project) is followed from the folder it sits in, so a relative one leads
// where it leads from the folder held. Texts name the folders by the
// project's paths.
Status check_output_folder_is_safe(const ProjectConfig& project,
                                   const ProjectWorkHold* held = nullptr);

// An existing output folder may be replaced only when the build wrote all of it
// (a linked one may also hold the build's staging folders); the hidden entries
// FUSE and NFS keep of removed files still open (names_a_removed_open_file)
// count as nobody's, wherever a build judges what a folder holds. An output
// folder that is a link to nothing (an unmounted drive) is refused, never
// replaced: "build output folder <out> is a link to <target>, which does not
// exist".
Status check_output_folder_is_replaceable(const ProjectConfig& project,
                                          const ProjectWorkHold* project_hold = nullptr);

// How a build takes the kernel lock of the staging folder `name` it has just
// made in the open folder `home`: hold_staging_folder_in, or a stand-in that
// tests give StagingFolder::create.
using StagingHold = std::function<Result<std::optional<NoFollowFolder>>(const NoFollowFolder& home,
                                                                        std::string_view name)>;

// A warning of what a build kept for the user, its words and the paths it
// names held apart, so that it names the files where they are when it is
// told: in the project folder wherever another process moved it during the
// build. Its text is words[0] + paths[0] + words[1] + ... + words.back().
struct KeptNote {
  std::vector<std::string> words;
  std::vector<std::filesystem::path> paths;

  explicit KeptNote(std::string first) : words{std::move(first)} {}
  // `path`, then the words `after` it.
  KeptNote& then(std::filesystem::path path, std::string after);
  // The text, each path as `where` gives it (as named, without one).
  std::string text(
      const std::function<std::filesystem::path(const std::filesystem::path&)>& where = {}) const;
  bool operator==(const KeptNote&) const = default;
};

// The folder a build writes into, held with its kernel lock while the build
// uses it, removed with everything in it unless it was swapped in (from the
// folder it lies in, wherever that is now): a fresh
// sibling of the output folder or, when the output folder is a link, a fresh
// folder inside the folder it leads to (on that folder's own file system,
// where the build may write, even at the top of a drive). The folder it lies
// in is kept open for the swap.
class StagingFolder {
 public:
  // Makes the staging folder for `project`'s output folder (which the checks
  // above have let through). The project folder must exist: its missing
  // folders on the way to the output folder are made from the open project
  // folder, so a project deleted under the build is never made again
  // ("project folder does not exist: " + root). With `project_hold` (the
  // project folder the build holds) they are made from the folder held,
  // wherever it is now, so a folder put in its place meanwhile gets nothing.
  // The output folder is found as the checks above find it through the
  // folder held.
  // Missing folders on the way to an output folder outside the project are
  // made as named.
  //
  // The folder is made and held through the folder it lies in, kept open, so
  // the one held is the one made even when that folder has moved meanwhile
  // (the project renamed under the build: the caller learns it from the
  // project's hold). A name taken, or a folder given up to another process
  // judging it at that moment, is tried again with another name, at most 100
  // times, and not at all once the program is asked to end
  // (shutdown_error()).
  static Result<StagingFolder> create(const ProjectConfig& project,
                                      const StagingHold& hold = hold_staging_folder_in,
                                      const ProjectWorkHold* project_hold = nullptr);
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();

  // The path that names the staging folder in texts.
  const std::filesystem::path& path() const { return path_; }
  // The staging folder reached through the folder held, wherever it is now:
  // where the build writes its outputs (texts name them by path()).
  std::filesystem::path reached() const { return hold_ ? hold_->reach() : path_; }

  // Puts the staged folder in place of `out` (checked again just before, since
  // anything may have been put there meanwhile) and removes the folder it
  // replaced, once looked through again: an entry a build does not write that
  // reached it after the check (saved into `out` meanwhile, or through a
  // handle still open) is moved into the new output folder, never replacing
  // anything there, and told of in what this returns:
  //   "kept <out>/<entry>, which a build does not write: it was saved into
  //    build output folder <out> during the build"
  // One whose name the new folder has taken, entries that keep arriving, or a
  // replaced folder that cannot be listed keep the replaced folder, moved
  // beside the new one to a name a listing shows and no sweep of leftovers
  // takes, "replaced-" + its name + "-" + n (the first free n from 1), which
  // stays until the user removes it:
  //   "kept the replaced build output folder <out> at <kept>: it holds
  //    <kept>/<entry>, which a build does not write"
  // Where removed files still open linger, the entries are renamed, never
  // linked and unlinked, which would leave one behind. A replaced folder
  // that cannot go since it holds such a hidden entry only (a replaced
  // preview a viewer still shows) is neither told of nor kept: it stays
  // under the staging name, which a later build's sweep removes once the
  // entry has gone with the file's close.
  // One that cannot be moved (a rename error, every kept name taken) stays
  // under the staging name, which the warning names, and is held for as long
  // as the warning may be read (take_kept_holds); a later build's sweep keeps
  // it in turn. The replaced
  // folder is held from before the exchange until this is done with it, so
  // no sweep of leftovers takes it meanwhile.
  // An output folder that is a link stays one: the outputs go where it leads,
  // inside which the staging folder was made; its replaced previews folder is
  // kept there, as "replaced-previews-" + n. The output folder must
  // still be the one the build began with, in the folder kept open: when a link
  // on its way leads elsewhere now, the build refuses ("refusing to clear build
  // output folder <out>: it now leads to <now>, not to <then> as when the build
  // began") and touches nothing but its own staging folder. With `held`, the
  // output folder is checked again as the checks above judge it through the
  // folder held.
  // `before_exchange` (when given: the holder of the locks that guard the
  // outputs asking whether they are still its own) is checked right before
  // each rename that puts outputs in place; its failure is the swap's, as it
  // stands, and nothing more is put in place.
  Result<std::vector<KeptNote>> swap_into(const ProjectConfig& project,
                                          const ProjectWorkHold* project_hold = nullptr,
                                          const std::function<Status()>& before_exchange = {});

  // The folders kept where they are, under a staging name, that the warnings
  // of swap_into name: held, so that no sweep of leftovers moves them, until
  // the handle given is let go (once the warnings are told). Null when there
  // are none.
  std::shared_ptr<void> take_kept_holds();

 private:
  StagingFolder(std::filesystem::path path, NoFollowFolder hold, NoFollowFolder home, bool linked,
                std::filesystem::path checked);

  Status check_output_folder_is_unmoved(const ProjectConfig& project,
                                        const ProjectWorkHold* held) const;

  // A folder a link leads to is the user's own and may hold fonts no build
  // wrote, which cannot be told from a build's: it is never replaced whole.
  // The previews folder is swapped in; each other output replaces its
  // namesake; nothing else there is touched.
  Result<std::vector<KeptNote>> move_into_linked_folder(
      const ProjectConfig& project, const std::function<Status()>& before_exchange);

  // The exchange for an output folder that is a real folder (or none yet):
  // the staged folder takes its place and the replaced one is looked through
  // (see swap_into).
  Result<std::vector<KeptNote>> swap_into_folder(const ProjectConfig& project,
                                                const std::function<Status()>& before_exchange);

  // A build cut short by a crash or SIGKILL leaves its staging folder behind,
  // or, cut short right after the exchange, the output folder it replaced
  // under that name. The next build sweeps the staging folders (real folders,
  // never links) of its output folder that are abandoned (see
  // claim_abandoned_staging) in the open folder `home`, holding each one's
  // lock while it is judged and while it goes: one that holds only what a
  // build writes is removed; one that holds anything else, or cannot be
  // looked into, is the user's and is kept, as the build keeps the output
  // folder it replaced: under a kept name, "replaced-" + `out_name` + "-" + n,
  // else where it is, then held in `holds`. Gives the warnings that say so,
  // in the build's words (see swap_into), naming `shown_out`. Failures leave
  // them for later.
  static std::vector<KeptNote> sweep_abandoned(const NoFollowFolder& home,
                                               const std::string& prefix,
                                               const std::string& out_name,
                                               const std::filesystem::path& shown_out,
                                               std::vector<NoFollowFolder>& holds);

  // Removes the folder at `path` (with `is_previews`, a previews folder) as
  // far as it holds only what a build writes: those files go, then each
  // folder once empty. Anything else there, such as a file saved into it
  // through a handle opened before, stays with the folders that hold it; true
  // when the folder is gone. A build output folder holds a file per glyph:
  // they are removed one by one (removals in one folder take turns in the
  // system anyway) beside the folder's own files, the largest of which takes
  // about as long. Nothing is reached through a link, at any depth: a link is
  // removed itself, and what it leads to is never touched.
  static bool remove(const std::filesystem::path& path, bool is_previews = false);

  std::filesystem::path path_;
  std::optional<NoFollowFolder> hold_;
  // The folder the staging folder lies in, open: the output folder's parent,
  // or the folder a linked output folder leads to.
  NoFollowFolder home_;
  bool linked_ = false;
  // The output folder as the build found it, links resolved.
  std::filesystem::path checked_;
  // What the sweep of abandoned staging folders kept for the user, told with
  // what the exchange keeps.
  std::vector<KeptNote> swept_notes_;
  // The folders kept under a staging name that those warnings name.
  std::vector<NoFollowFolder> kept_holds_;
};

}  // namespace tallowick
