// Runs a program under a seccomp filter whose listener it hands to a test, for
// a program the test does not start itself (a terminal's):
//
//   step_launcher <socket> <call>[,<call>...] <program> [<argument>...]
//
// installs a filter that hands every call of the numbers given to a listener,
// sends the listener's descriptor over the unix socket of the abstract name
// <socket>, and then becomes the program (the filter stays across exec and the
// process keeps its id). A call the listener has taken up waits for its answer
// through every signal but SIGKILL. Exits 125 when the filter or the socket
// fails, 126 when the program cannot be run.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/seccomp_listener.h"

int main(int argc, char** argv) {
  if (argc < 4) return 125;
  const std::string name = argv[1];
  std::vector<long> calls;
  std::istringstream numbers(argv[2]);
  for (std::string number; std::getline(numbers, number, ',');) {
    calls.push_back(std::strtol(number.c_str(), nullptr, 10));
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() >= sizeof(address.sun_path) - 1) return 125;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return 125;
  }
  const int listener =
      tallowick::testing::install_listening_filter(calls, /*signals_after_the_call=*/true);
  if (listener < 0) return 125;
  tallowick::testing::send_descriptor(socket, listener);
  ::close(listener);
  ::close(socket);
  ::execv(argv[3], argv + 3);
  return 126;
}
