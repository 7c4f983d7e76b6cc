// The one rule every sweep judges a leftover by, where the file system takes
// kernel locks and where it takes none (flock refused in a child process, as
// on an NFS mount whose lock service is down).
#include "platform/leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/process.h"
#include "support/process_state.h"
#include "support/system_call_traps.h"
#include "support/temp_home.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The id a leftover's name carries: none, the judging process's own, that of
// another process that runs here, or that of none.
enum class Maker { None, Own, Running, Gone };

struct Case {
  const char* what;
  bool folder;  // else a regular file
  Maker maker;
  bool open_elsewhere;  // this process has it open besides the judge
  bool old;             // the clock more than 120 s past its time
  bool abandoned;
};

std::optional<uint64_t> id_of(Maker maker) {
  switch (maker) {
    case Maker::None:
      break;
    case Maker::Own:
      return current_process_id();
    case Maker::Running:
      return static_cast<uint64_t>(::getppid());
    case Maker::Gone:
      return testing::gone_process_id();
  }
  return std::nullopt;
}

// Lays each case's leftover in `root` and judges it; '1' for abandoned, '0'
// for not, in the order of `cases`.
std::string judge_all(const fs::path& root, const std::vector<Case>& cases) {
  std::string verdicts;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path path = root / ("leftover-" + std::to_string(i));
    if (c.folder) {
      fs::create_directory(path);
    } else {
      testing::write_file(path, "partial");
    }
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (c.folder ? O_DIRECTORY : 0);
    const int user = c.open_elsewhere ? ::open(path.c_str(), flags) : -1;
    const int judge = ::open(path.c_str(), flags);
    Clock later = clock();
    later.now_wall = [old = c.old] { return std::chrono::system_clock::now() + (old ? 200s : 0s); };
    ScopedClock scoped(later);
    verdicts += judge >= 0 && leftover_is_abandoned(judge, path, id_of(c.maker)) ? '1' : '0';
    if (judge >= 0) ::close(judge);
    if (user >= 0) ::close(user);
  }
  return verdicts;
}

std::string expected_verdicts(const std::vector<Case>& cases) {
  std::string verdicts;
  for (const Case& c : cases) verdicts += c.abandoned ? '1' : '0';
  return verdicts;
}

// Where no lock can be tried, a leftover goes only when its maker is not seen
// at work (another process's id: no process with it runs here; this
// process's own id, or none: this process does not have it open) and it is
// older than 120 s.
TEST(Leftovers, WithoutKernelLocksTheMakersIdAndTheAgeTell) {
  const std::vector<Case> cases = {
      {"a file without id, young", false, Maker::None, false, false, false},
      {"a file without id, old", false, Maker::None, false, true, true},
      {"a file without id, old, open in this process", false, Maker::None, true, true, false},
      {"a folder of a running process's id, old", true, Maker::Running, false, true, false},
      {"a folder of a gone process's id, young", true, Maker::Gone, false, false, false},
      {"a folder of a gone process's id, old", true, Maker::Gone, false, true, true},
      {"a folder of this process's id, young", true, Maker::Own, false, false, false},
      {"a folder of this process's id, old", true, Maker::Own, false, true, true},
      {"a folder of this process's id, old, open in this process", true, Maker::Own, true, true,
       false},
  };
  testing::TempDir root;
  int results[2];
  ASSERT_EQ(::pipe2(results, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(results[0]);
    if (!testing::refuse_system_calls({SYS_flock}, ENOLCK)) ::_exit(125);
    const std::string verdicts = judge_all(root.path(), cases);
    const bool sent = ::write(results[1], verdicts.data(), verdicts.size()) ==
                      static_cast<ssize_t>(verdicts.size());
    ::_exit(sent ? 0 : 126);
  }
  ::close(results[1]);
  std::string verdicts;
  char buffer[64];
  ssize_t got = 0;
  while ((got = ::read(results[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) verdicts.append(buffer, static_cast<size_t>(got));
  }
  ::close(results[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  ASSERT_EQ(verdicts.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(verdicts[i], expected_verdicts(cases)[i]);
  }
}

// Where locks work, a temporary file (whose name carries no id) goes once its
// lock is free, young or old; one a writer holds stays however old.
TEST(Leftovers, WithKernelLocksAFileWithoutIdGoesOnceItsLockIsFree) {
  testing::TempDir root;
  const fs::path held = root / "held";
  const fs::path free = root / "free";
  testing::write_file(held, "in use");
  testing::write_file(free, "left");
  const int writer = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  Clock later = clock();
  later.now_wall = [] { return std::chrono::system_clock::now() + 200s; };
  ScopedClock scoped(later);
  for (const auto& [path, abandoned] : {std::pair{held, false}, std::pair{free, true}}) {
    SCOPED_TRACE(path.filename().string());
    const int judge = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(judge, 0);
    EXPECT_EQ(leftover_is_abandoned(judge, path, std::nullopt), abandoned);
    ::close(judge);
  }
  ::close(writer);
}

}  // namespace
}  // namespace tallowick
