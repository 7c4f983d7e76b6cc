#include "platform/folder_watch.h"

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#ifdef __linux__
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tallowick {

namespace fs = std::filesystem;

#ifdef __linux__

namespace {

// Everything that changes what a walk of the tree would find. The folder's own
// removal or move (of the watched top) ends the watch.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                           IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR;

}  // namespace

struct FolderWatch::State {
  int fd = -1;
  int top = -1;
  struct Folder {
    fs::path path;
    std::pair<dev_t, ino_t> identity;
  };
  std::unordered_map<int, Folder> folders;  // by watch
  std::set<std::pair<dev_t, ino_t>> seen;   // folders watched, against link loops

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // Watches `dir` and the folders below it; false when one cannot be watched.
  bool add_tree(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (!seen.emplace(st.st_dev, st.st_ino).second) return true;
    const int wd = ::inotify_add_watch(fd, dir.c_str(), kMask);
    if (wd < 0) return false;
    folders[wd] = Folder{dir, {st.st_dev, st.st_ino}};
    if (top < 0) top = wd;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return false;
    bool ok = true;
    while (ok) {
      errno = 0;
      const dirent* entry = ::readdir(listing);
      if (entry == nullptr) {
        ok = errno == 0;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      const unsigned char type = entry->d_type;
      if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) continue;
      const fs::path child = dir / entry->d_name;
      if (type != DT_DIR && !is_folder(child)) continue;
      ok = add_tree(child);
    }
    ::closedir(listing);
    return ok;
  }

  static bool is_folder(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

FolderWatch::FolderWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderWatch::FolderWatch(FolderWatch&& other) noexcept = default;
FolderWatch& FolderWatch::operator=(FolderWatch&& other) noexcept = default;
FolderWatch::~FolderWatch() = default;

std::optional<FolderWatch> FolderWatch::start(const fs::path& dir) {
  auto state = std::make_unique<State>();
  state->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->fd < 0 || !state->add_tree(dir)) return std::nullopt;
  return FolderWatch(std::move(state));
}

FolderWatch::News FolderWatch::poll() {
  // The watches hold on to the folders themselves, not to the path: a link
  // pointed elsewhere or a folder put in the place of the old one changes
  // nothing they see.
  if (const auto top = state_->folders.find(state_->top); top != state_->folders.end()) {
    struct stat st {};
    if (::stat(top->second.path.c_str(), &st) != 0 ||
        std::pair<dev_t, ino_t>(st.st_dev, st.st_ino) != top->second.identity) {
      return News::Lost;
    }
  }
  News news = News::None;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(state_->fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return news;
      return News::Lost;
    }
    if (got == 0) return news;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) return News::Lost;
      if (event->wd == state_->top &&
          (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))) {
        return News::Lost;
      }
      // A folder below that moved keeps its watch under a path that no longer
      // holds: the paths are not to be trusted any more.
      if (event->mask & IN_MOVE_SELF) return News::Lost;
      news = News::Changed;
      if (event->mask & IN_IGNORED) {
        // A folder below went, and its watch with it.
        if (const auto gone = state_->folders.find(event->wd); gone != state_->folders.end()) {
          state_->seen.erase(gone->second.identity);
          state_->folders.erase(gone);
        }
        continue;
      }
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) == 0 || event->len == 0) continue;
      const auto folder = state_->folders.find(event->wd);
      if (folder == state_->folders.end()) continue;
      const fs::path child = folder->second.path / event->name;
      if (!State::is_folder(child)) continue;
      // Files made in the new folder before its watch was in place are found
      // by the rescan this Changed asks for.
      if (!state_->add_tree(child)) return News::Lost;
    }
  }
}

#else

struct FolderWatch::State {};

FolderWatch::FolderWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}
FolderWatch::FolderWatch(FolderWatch&& other) noexcept = default;
FolderWatch& FolderWatch::operator=(FolderWatch&& other) noexcept = default;
FolderWatch::~FolderWatch() = default;

std::optional<FolderWatch> FolderWatch::start(const fs::path&) { return std::nullopt; }

FolderWatch::News FolderWatch::poll() { return News::Lost; }

#endif

}  // namespace tallowick
