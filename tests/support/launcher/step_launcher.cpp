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
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/seccomp_listener.h"

int main(int argc, char** argv) {
  if (argc < 4) return 125;
  std::vector<long> calls;
  std::istringstream numbers(argv[2]);
  for (std::string number; std::getline(numbers, number, ',');) {
    calls.push_back(std::strtol(number.c_str(), nullptr, 10));
  }
  if (!tallowick::testing::hand_listener_over(argv[1], calls)) return 125;
  ::execv(argv[3], argv + 3);
  return 126;
}
