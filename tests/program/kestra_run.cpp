/*
 * Runs a shell command and splits what it wrote into lines that tests can compare. The command is
 * built as one quoted string, a forked child runs it through sh, and the parent drains both pipes
 * to their end before it reaps the child. Only then is the text cut into lines and the banner
 * taken off.
 */
#include "tests/program/kestra_run.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace kestra {

namespace fs = std::filesystem;

namespace {

// A newline at the end adds no empty last line, but empty lines in between are kept.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

KestraResult CaptureSplit(const std::string& command) {
  KestraResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    execl("/bin/sh", "sh", "-c", (command + " </dev/null").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent holds a write end, read never reports the end and the loop below would not
  // finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::string errors;
  // Both pipes are polled together, since a child blocked on a full one would never close the
  // other.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* into[2] = {&result.output, &errors};
  int open_count = 2;
  while (open_count > 0 && poll(fds, 2, -1) >= 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        into[i]->append(chunk, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the closed pipe is not read again.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int raw = 0;
  if (pid > 0 && waitpid(pid, &raw, 0) == pid) {
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  result.errors = SplitLines(errors);
  return result;
}

std::vector<std::string> BodyLines(const std::string& output) {
  // The banner is an empty line and three lines; the contact line ends every run.
  const std::vector<std::string> all = SplitLines(output);
  // Four banner lines and the contact line make five; exactly five give an empty body.
  if (all.size() < 5) return {};
  return {all.begin() + 4, all.end() - 1};
}

KestraResult RunKestraBinary(const std::vector<std::string>& arguments, const std::string& dir) {
  std::string command =
      "cd " + ShellQuote(dir) + " && TZ=UTC timeout 60 " + ShellQuote(KestraBinary());
  // Quoting keeps sh from expanding a pattern such as *.IMG, so kestra gets it as written.
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  KestraResult result = CaptureSplit(command);
  result.lines = BodyLines(result.output);
  return result;
}

std::string DosPath(const fs::path& host_path) {
  std::string text = "C:";
  const std::string path = fs::absolute(host_path).lexically_normal().string();
  for (const char c : path) text += c == '/' ? '\\' : c;
  // "/tmp/x/" becomes "C:\tmp\x", while the root stays "C:\", three characters long.
  if (text.size() > 3 && text.back() == '\\') text.pop_back();
  return text;
}

}  // namespace kestra
