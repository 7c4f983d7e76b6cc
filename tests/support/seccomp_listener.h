// What a test uses to decide, from its own process, about system calls
// that a child makes (a seccomp filter with a user notification listener): the
// listener handed from the child to the test over a socket, and the texts the
// child passes to a call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tallowick::testing {

// In the child: a filter that hands every call of `calls` to a listener, whose
// descriptor this gives (-1 when the filter could not be installed). The
// filter stays across exec.
int install_listening_filter(const std::vector<long>& calls);

// Sends the descriptor `fd` over the connected socket `socket`.
void send_descriptor(int socket, int fd);
// The descriptor received over `socket`, or -1.
int receive_descriptor(int socket);

// The text at `address` in process `pid` (up to a NUL, at most 4096 bytes).
std::string text_of(pid_t pid, uint64_t address);

}  // namespace tallowick::testing
