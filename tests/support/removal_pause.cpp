#include "support/removal_pause.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/eventually.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

namespace {

// In the child: the filter that hands every unlink and unlinkat to the
// listener; the listener's descriptor, or -1.
int install_removal_filter() {
  std::vector<sock_filter> program{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  std::vector<long> calls{SYS_unlinkat};
#ifdef SYS_unlink
  calls.push_back(SYS_unlink);
#endif
  for (long call : calls) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                    SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
}

void send_descriptor(int socket, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof(space);
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  (void)::sendmsg(socket, &message, 0);
}

int receive_descriptor(int socket) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = space;
  message.msg_controllen = sizeof(space);
  if (::recvmsg(socket, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return fd;
}

// The text at `address` in process `pid` (up to a NUL, at most 4096 bytes).
std::string text_of(pid_t pid, uint64_t address) {
  const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
  const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char c = 0;
  while (text.size() < 4096 &&
         ::pread(fd, &c, 1, static_cast<off_t>(address + text.size())) == 1 && c != '\0') {
    text.push_back(c);
  }
  ::close(fd);
  return text;
}

}  // namespace

std::function<bool(const fs::path&)> RemovalPause::named_as(const fs::path& target) {
  return [name = target.filename()](const fs::path& removed) { return removed.filename() == name; };
}

RemovalPause::RemovalPause(std::function<bool(const fs::path&)> caught,
                           std::function<int()> body)
    : caught_(std::move(caught)) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(sockets[0]);
    const int listener = install_removal_filter();
    if (listener < 0) ::_exit(125);
    send_descriptor(sockets[1], listener);
    ::close(listener);
    ::close(sockets[1]);
    ::_exit(body());
  }
  ::close(sockets[1]);
  const int listener = pid_ > 0 ? receive_descriptor(sockets[0]) : -1;
  ::close(sockets[0]);
  if (listener >= 0) server_ = std::thread([this, listener] { serve(listener); });
}

RemovalPause::~RemovalPause() {
  let_go();
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    (void)finish();
  }
  stopping_ = true;
  if (server_.joinable()) server_.join();
}

void RemovalPause::serve(int listener) {
  bool caught = false;
  while (!stopping_) {
    pollfd ready{listener, POLLIN, 0};
    // A pass of the server, not a wait of the test: it also notices the end.
    if (::poll(&ready, 1, 50) <= 0) continue;
    if ((ready.revents & POLLIN) == 0) break;  // every process of the filter ended
    seccomp_notif call{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
    const bool at = call.data.nr == SYS_unlinkat;
    const fs::path removed = text_of(call.pid, call.data.args[at ? 1 : 0]);
    if (!caught && caught_(removed)) {
      caught = true;
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    seccomp_notif_resp answer{};
    answer.id = call.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
  ::close(listener);
}

bool RemovalPause::reached() {
  if (pid_ <= 0 || !server_.joinable()) return false;
  bool ended = false;
  eventually([&] {
    {
      std::lock_guard lock(mutex_);
      if (held_) return true;
    }
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    ended = status_.has_value();
    return ended;
  });
  std::lock_guard lock(mutex_);
  return held_;
}

void RemovalPause::let_go() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

int RemovalPause::finish() {
  let_go();
  if (pid_ <= 0) return -1;
  while (!status_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      status_ = status;
    } else if (errno != EINTR) {
      status_ = -1;
    }
  }
  return *status_ != -1 && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

}  // namespace tallowick::testing
