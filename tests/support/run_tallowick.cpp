/*
 * Runs the built program through run_process and turns each outcome (not started, out of time,
 * ended) into a Ran, so a test can read status and output in every case.
 */
#include "support/run_tallowick.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace tallowick::testing {

Ran run_tallowick(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  std::vector<std::string> argv{TALLOWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.time_limit = limit;
  auto ran = run_process(argv, options);
  if (!ran) return {-1, "", ran.error().full_text()};
  if (ran->timed_out) {
    std::string command = "tallowick";
    for (const std::string& arg : args) command += " " + arg;
    // The cast cuts off fractions: a limit of 2500 ms reads as "2 s".
    const std::string why =
        command + " did not end within " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
        " s and was killed";
    // Marks the test failed without leaving it, so the caller still gets what was printed before
    // the kill.
    ADD_FAILURE() << why;
    return {-1, ran->stdout_text, ran->stderr_text + why};
  }
  return {ran->exit_code.value_or(-1), ran->stdout_text, ran->stderr_text};
}

}  // namespace tallowick::testing
