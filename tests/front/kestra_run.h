// Runs the real kestra binary in a test's temporary directory, stdout a pipe.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestra {

struct KestraResult {
  int status = -1;
  std::string output;              // everything written, as the pipe saw it
  std::vector<std::string> lines;  // the lines between banner and contact line
};

// Runs kestra with the arguments in the directory dir (relative to the current
// one or absolute), with a time limit so that a blocked run fails the test.
KestraResult RunKestraBinary(const std::vector<std::string>& arguments,
                             const std::string& dir = ".");

// "C:\tmp\...\x" for a host path: how kestra shows and takes full paths.
std::string DosPath(const std::filesystem::path& host_path);

}  // namespace kestra
