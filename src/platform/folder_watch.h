// Change notifications for a folder and every folder below it (inotify on
// Linux): they tell that something in the tree may have changed since the last
// look, so a caller need not walk and stat the whole tree to find out. Where
// the system gives no notifications, none can be started and the caller keeps
// looking for itself.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace tallowick {

class FolderWatch {
 public:
  // Watches `dir` and every folder below it; links to folders are followed, as
  // the source walk follows them (each folder once). nullopt when `dir` is no
  // folder or notifications are not available for the whole tree (no support,
  // the system's limit on watches reached, an unreadable folder).
  static std::optional<FolderWatch> start(const std::filesystem::path& dir);

  FolderWatch(FolderWatch&& other) noexcept;
  FolderWatch& operator=(FolderWatch&& other) noexcept;
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch();

  enum class News {
    None,     // nothing happened in the tree
    Changed,  // an entry was added, removed, renamed, written or touched
    Lost,     // the notifications no longer cover the tree: events were dropped
              // (the queue overflowed), the folder itself went or moved, its
              // path now leads to another folder (a link to it pointed
              // elsewhere, or it was replaced), or a new folder in it could not
              // be watched. Start a new watch.
  };
  // What arrived since the last call, read without waiting. Folders made in
  // the tree meanwhile are watched from now on (and reported as Changed).
  // The path the watch was started with is looked up again at each call (one
  // stat): the notifications follow the folder it led to then, and nothing is
  // told of a link that now leads elsewhere.
  News poll();

 private:
  struct State;
  explicit FolderWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tallowick
