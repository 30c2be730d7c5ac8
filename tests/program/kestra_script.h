// Runs the real binary under a host condition set up by a small shell script:
// a file size limit, a private mount namespace with a tiny or read-only file
// system, extra environment. The script runs kestra with "$@".
#pragma once

#include <string>
#include <vector>

#include "tests/program/kestra_run.h"

namespace kestra {

struct ScriptRun {
  std::string runner;             // in front of sh, such as "unshare -m"; may be empty
  std::string script = "\"$@\"";  // sh text; "$@" is kestra with its arguments
  int seconds = 30;               // the time limit that fails a hung run (status 124)
};

KestraResult RunKestraScript(const ScriptRun& how, const std::vector<std::string>& arguments,
                             const std::string& dir = ".");

// True when this machine lets the test make a private mount namespace and
// mount a tmpfs in it (as root, outside a locked-down container).
bool CanMountPrivately();

}  // namespace kestra
