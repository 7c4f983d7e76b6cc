#include "support/run_tallowick.h"

#include "platform/process.h"

namespace tallowick::testing {

Ran run_tallowick(const std::vector<std::string>& args) {
  std::vector<std::string> argv{TALLOWICK_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = run_process(argv);
  if (!ran) return {-1, "", ran.error().full_text()};
  return {ran->exit_code.value_or(-1), ran->stdout_text, ran->stderr_text};
}

}  // namespace tallowick::testing
