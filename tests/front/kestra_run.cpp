/*
 * Runs the binary through a shell command line and cuts its captured output into lines; a separate
 * helper spells host paths in DOS form.
 */
#include "tests/front/kestra_run.h"

#include <cstdlib>
#include <sstream>

namespace kestra {

namespace fs = std::filesystem;

KestraResult RunKestraBinary(const std::vector<std::string>& arguments, const std::string& dir) {
  std::string command =
      "cd " + ShellQuote(dir) + " && TZ=UTC timeout 60 " + ShellQuote(KestraBinary());
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  KestraResult result;
  // The redirections bind to the timeout command only, so a failing cd reports outside the
  // captured output.
  result.output = CaptureCommand(command + " </dev/null 2>&1", &result.status);

  // The banner is an empty line and three lines; the contact line ends every run.
  std::vector<std::string> all;
  std::istringstream in(result.output);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  // With six lines only index 4 is kept; with five or fewer, lines stays empty.
  if (all.size() >= 5) result.lines.assign(all.begin() + 4, all.end() - 1);
  return result;
}

std::string DosPath(const fs::path& host_path) {
  std::string text = "C:";
  const std::string path = fs::absolute(host_path).lexically_normal().string();
  for (const char c : path) text += c == '/' ? '\\' : c;
  // The root "C:\" has three characters and keeps its backslash; "/tmp/x/" becomes "C:\tmp\x".
  if (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}

}  // namespace kestra
