#include "tests/program/kestra_script.h"

#include <sstream>

namespace kestra {

KestraResult RunKestraScript(const ScriptRun& how, const std::vector<std::string>& arguments,
                             const std::string& dir) {
  std::string command = "cd " + ShellQuote(dir) + " && TZ=UTC timeout -s KILL " +
                        std::to_string(how.seconds) + " " + how.runner + " sh -c " +
                        ShellQuote(how.script) + " sh " + ShellQuote(KestraBinary());
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  KestraResult result = CaptureSplit(command);
  // timeout -s KILL ends with 137; call it what timeout itself says.
  if (result.status == 137) result.status = 124;
  result.lines = BodyLines(result.output);
  return result;
}

bool CanMountPrivately() {
  // Probed in the test's own directory, in a namespace that ends with it.
  return RunCommand(
             "mkdir -p mount-probe && unshare -m sh -c 'mount -t tmpfs -o size=64k tmpfs "
             "mount-probe' >/dev/null 2>&1; s=$?; rmdir mount-probe; exit $s") == 0;
}

}  // namespace kestra
