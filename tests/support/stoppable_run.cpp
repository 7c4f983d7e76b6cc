/*
 * Forks a child whose output goes to two pipes, then drives it between stops with signals and
 * waitpid. The child sets up its descriptors and filters and stops itself, and the parent counts
 * the run as started only once it has seen that stop. Each later request first registers the step
 * to hold and then sends SIGCONT, so the child cannot pass the step unseen. Whichever wait reaps
 * the child sets ended_ and status_, which keep later calls from signalling or waiting for a pid
 * that is gone.
 */
#include "support/stoppable_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/eventually.h"
#include "support/system_call_traps.h"

namespace tallowick::testing {

namespace fs = std::filesystem;

StoppableRun::StoppableRun(const std::vector<std::string>& args, KernelLocks locks) {
  std::vector<std::string> argv{TALLOWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // The pointers lead into argv's own strings and end with the null that execv needs; argv lives
  // until start returns, so the forked copy sees them intact.
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  start([&] { ::execv(pointers[0], pointers.data()); }, locks);
}

StoppableRun::StoppableRun(const std::function<int()>& body, KernelLocks locks) {
  start(
      [&] {
        const int status = body();
        // _exit does not flush stdio, so without this the text body printed into the pipe's buffer
        // would be lost.
        std::fflush(nullptr);
        ::_exit(status);
      },
      locks);
}

void StoppableRun::start(const std::function<void()>& run, KernelLocks locks) {
  if (::pipe2(out_, O_CLOEXEC) != 0 || ::pipe2(err_, O_CLOEXEC) != 0) return;
  std::fflush(nullptr);  // nothing of this process's output is written twice
  pid_ = ::fork();
  if (pid_ == 0) {
    // Statuses 90, 92 and 93 name the setup step that failed, and 91 means that run came back, as
    // when execv fails. A child that exits before its stop leaves started_ false and its status in
    // status_.
    if (::dup2(out_[1], 1) < 0 || ::dup2(err_[1], 2) < 0) ::_exit(90);
    if (locks == KernelLocks::Refused && !refuse_system_calls({SYS_flock}, ENOLCK)) ::_exit(92);
    if (!stops_.enter()) ::_exit(93);
    ::raise(SIGSTOP);
    run();
    ::_exit(91);
  }
  ::close(out_[1]);
  ::close(err_[1]);
  started_ = pid_ > 0 && wait_for_stop();
}

StoppableRun::~StoppableRun() {
  // Reaping here means the program has ended before stops_, a member, is destroyed after this
  // body.
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::kill(pid_, SIGCONT);
    (void)finish();
  }
  ::close(out_[0]);
  ::close(err_[0]);
}

::testing::AssertionResult StoppableRun::stop_at(const fs::path& watched, long events) {
  return stop_at(StepStops::changing(watched, events), "a change in " + watched.string());
}

::testing::AssertionResult StoppableRun::stop_at(const StepStops::Step& step,
                                                 const std::string& what) {
  stops_.hold(step);
  ::kill(pid_, SIGCONT);
  ::testing::AssertionResult stopped = stops_.stop_past_change(step, what);
  // Takes the stop's report, so the next wait for a stop sees only a new one.
  if (stopped && !wait_for_stop())
    return ::testing::AssertionFailure() << "it ended after " << what;
  return stopped;
}

::testing::AssertionResult StoppableRun::hold_at(const StepStops::Step& step,
                                                 const std::string& what) {
  stops_.hold(step);
  ::kill(pid_, SIGCONT);
  return stops_.reached(what);
}

void StoppableRun::send(int signal_number) const {
  if (pid_ > 0 && !ended_) ::kill(pid_, signal_number);
}

void StoppableRun::kill() {
  ::kill(pid_, SIGKILL);
  (void)finish();
}

Ran StoppableRun::resume() {
  ::kill(pid_, SIGCONT);
  const bool ended = eventually([&] {
    int status = 0;
    // WNOHANG gives 0 while the child still runs, so the check is tried again.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) return false;
    ended_ = true;
    status_ = status;
    return true;
  });
  if (!ended) {
    ::kill(pid_, SIGKILL);
    (void)finish();
    return {-1, "", "it did not end within the event limit; killed"};
  }
  return {WIFEXITED(status_) ? WEXITSTATUS(status_) : -1, drain(out_[0]), drain(err_[0])};
}

int StoppableRun::ended_by() const {
  return ended_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

// Waits until the program stops (true) or ends (false).
bool StoppableRun::wait_for_stop() {
  bool stopped = false;
  eventually([&] {
    int status = 0;
    const pid_t seen = ::waitpid(pid_, &status, WNOHANG | WUNTRACED);
    if (seen != pid_) return false;
    if (WIFSTOPPED(status)) {
      stopped = true;
      return true;
    }
    ended_ = WIFEXITED(status) || WIFSIGNALED(status);
    status_ = status;
    return ended_;
  });
  return stopped;
}

// What the ended program wrote into the pipe `fd`.
std::string StoppableRun::drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  // End of file comes only when no write end is open, hence the parent closing its copies in
  // start.
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

int StoppableRun::finish() {
  while (!ended_) {
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        ended_ = true;
        status_ = status;
      }
    } else if (errno != EINTR) {
      // With no child left to wait for, the loop would otherwise never end; status_ keeps its
      // earlier value.
      ended_ = true;
    }
  }
  return status_;
}

}  // namespace tallowick::testing
