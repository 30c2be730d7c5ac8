// Runs the real kestra binary in a test's temporary directory, stdout a pipe.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kestra {

struct KestraResult {
  int status = -1;                  // the exit status; 128 + n for a signal n
  std::string output;               // everything written to stdout, as the pipe saw it
  std::vector<std::string> lines;   // the lines between banner and contact line
  std::vector<std::string> errors;  // the lines of standard error
};

// Runs a shell command with stdin from /dev/null, stdout and stderr on pipes
// of their own; fills status, output and errors (not lines).
KestraResult CaptureSplit(const std::string& command);

// The lines between banner and contact line of a run's output.
std::vector<std::string> BodyLines(const std::string& output);

// Runs kestra with the arguments in the directory dir (relative to the current
// one or absolute), with a time limit so that a blocked run fails the test.
KestraResult RunKestraBinary(const std::vector<std::string>& arguments,
                             const std::string& dir = ".");

// "C:\tmp\...\x" for a host path: how kestra shows and takes full paths.
std::string DosPath(const std::filesystem::path& host_path);

}  // namespace kestra
