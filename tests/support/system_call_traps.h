// Catches a process at a system call it is about to make (seccomp), so a test
// can see what a writer killed or stopped there leaves behind. A filter
// cannot be taken back: only a child process of a test installs one.
#pragma once

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tallowick::testing {

// From now on every call of `calls` by this thread raises SIGSYS before it
// runs, which `on_call` handles; with `refuse_unnamed`, asking openat for an
// unnamed file (O_TMPFILE) fails with EOPNOTSUPP, as on a file system that
// makes none. False when the filter could not be installed.
inline bool trap_system_calls(const std::vector<long>& calls, bool refuse_unnamed,
                              void (*on_call)(int)) {
  struct sigaction action {};
  action.sa_handler = on_call;
  if (::sigaction(SIGSYS, &action, nullptr) != 0) return false;
  const sock_filter load_call = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
  std::vector<sock_filter> program{load_call};
  if (refuse_unnamed) {
    // The low half of openat's flags.
    const uint32_t flags = offsetof(seccomp_data, args) + 2 * sizeof(uint64_t) +
                           (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? sizeof(uint32_t) : 0);
    program.insert(program.end(),
                   {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
                    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags),
                    BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, __O_TMPFILE, 0, 1),
                    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP), load_call});
  }
  for (long call : calls) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// From now on every call of `calls` by this process (and by the programs it
// runs: the filter stays across exec) fails with `error` without running, as
// on a file system that refuses it. False when the filter could not be
// installed.
inline bool refuse_system_calls(const std::vector<long>& calls, int error) {
  std::vector<sock_filter> program{
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (long call : calls) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K,
                               SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & 0xffff)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

}  // namespace tallowick::testing
