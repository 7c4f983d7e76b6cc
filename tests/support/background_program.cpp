#include "support/background_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/eventually.h"
#include "support/temp_home.h"

extern char** environ;

namespace tallowick::testing {

namespace fs = std::filesystem;

BackgroundProgram::BackgroundProgram(std::vector<std::string> argv, const fs::path& working_dir,
                                     std::vector<std::string> env, std::optional<fs::path> outputs)
    : outputs_(std::move(outputs)) {
  for (char** variable = environ; *variable != nullptr; ++variable) env.emplace_back(*variable);
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : env) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const std::string out = outputs_ ? outputs_->string() + ".out" : std::string();
  const std::string err = outputs_ ? outputs_->string() + ".err" : std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  }
  if (outputs_) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  const int spawned = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << argv[0] << " could not be started: " << std::strerror(spawned);
    pid_ = -1;
    status_ = -1;
  }
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  (void)wait();
}

bool BackgroundProgram::ended() {
  int status = 0;
  if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

int BackgroundProgram::wait() {
  int status = 0;
  while (!status_) {
    if (::waitpid(pid_, &status, 0) == pid_) {
      status_ = status;
    } else if (errno != EINTR) {
      ADD_FAILURE() << "the program could not be waited for";
      status_ = -1;
    }
  }
  return *status_;
}

Ran BackgroundProgram::finish() {
  const int status = wait();
  const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!outputs_) return {code, "", ""};
  return {code, read_file(outputs_->string() + ".out"), read_file(outputs_->string() + ".err")};
}

::testing::AssertionResult caught(BackgroundProgram& run, const std::function<bool()>& seen,
                                  const char* what) {
  bool ended_first = false;
  const bool held = eventually([&] {
    if (seen()) return true;
    ended_first = run.ended();
    return ended_first;
  });
  if (held && !ended_first) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << (ended_first ? "it ended before " : "it never reached ") << what;
}

}  // namespace tallowick::testing
