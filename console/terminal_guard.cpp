#include "console/terminal_guard.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/fatal_signals.h"

namespace kestra {

namespace {

// What the exit hook and the signal handler reset is process state: they run
// outside any call that could hand it to them. Read by the signal handler:
// only sig_atomic_t flags, and the saved line mode, which is complete before
// raw_fd announces it.
using SignalFlag = volatile std::sig_atomic_t;
SignalFlag guarded_fd = -1;      // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
SignalFlag colors_to_reset = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
SignalFlag raw_fd = -1;          // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
termios saved_line_mode;         // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// The waiting row to show again after a stop; complete before raw_fd
// announces it.
char redraw_row[1024];         // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
SignalFlag redraw_length = 0;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// The handlers and the exit hook are installed once for the process.
bool hooks_installed = false;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

// Async-signal-safe: tcsetattr and write only.
void RestoreTerminal() {
  const int input = raw_fd;
  if (input >= 0) tcsetattr(input, TCSANOW, &saved_line_mode);
  const int output = guarded_fd;
  if (output >= 0) {
    const char* reset = TerminalResetSequence(colors_to_reset != 0);
    const ssize_t ignored = write(output, reset, std::strlen(reset));
    static_cast<void>(ignored);
  }
}

// Called by the exit hook, which no caller can hand it to.
void (*flush_at_exit)() = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void WriteAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe. Ctrl-Z: the terminal normal for the shell, then the stop
// itself; on fg the raw mode of a waiting key again, and its prompt on a new
// line (the shell has written over the screen meanwhile).
void OnStop(int /*signal_number*/) {
  const int saved_errno = errno;
  RestoreTerminal();
  struct sigaction ours {};
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(SIGTSTP, &default_action, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // the process stops here until SIGCONT
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  const int input = raw_fd;
  if (input >= 0) {
    termios raw = saved_line_mode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(input, TCSANOW, &raw);
    const int output = guarded_fd;
    if (output >= 0 && redraw_length > 0) {
      WriteAll(output, "\r\n", 2);
      WriteAll(output, redraw_row, static_cast<std::size_t>(redraw_length));
    }
  }
  errno = saved_errno;
}

void InstallStopHandler() {
  struct sigaction before {};
  sigaction(SIGTSTP, nullptr, &before);
  // Started with Ctrl-Z ignored (or handled by someone else): left so.
  if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = OnStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
}

void RestoreAtExit() {
  if (flush_at_exit != nullptr) flush_at_exit();
  RestoreTerminal();
}

}  // namespace

const char* TerminalResetSequence(bool reset_colors) {
  return reset_colors ? "\x1b[0m\x1b[?25h" : "\x1b[?25h";
}

void GuardTerminal(int output_fd, bool reset_colors) {
  colors_to_reset = reset_colors ? 1 : 0;
  guarded_fd = output_fd;
  if (hooks_installed) return;
  hooks_installed = true;
  AddFatalSignalHook(RestoreTerminal);
  InstallStopHandler();
  std::atexit(RestoreAtExit);
}

void FlushBeforeExitReset(void (*flush)()) {
  flush_at_exit = flush;
}

void ReleaseTerminalGuard(int output_fd) {
  if (guarded_fd == output_fd) guarded_fd = -1;
}

void NoteRawMode(int input_fd, const termios& line_mode, std::string_view row) {
  saved_line_mode = line_mode;
  const std::size_t length = std::min(row.size(), sizeof redraw_row);
  std::memcpy(redraw_row, row.data(), length);
  redraw_length = static_cast<std::sig_atomic_t>(length);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  raw_fd = input_fd;
}

void NoteLineMode() {
  raw_fd = -1;
}

}  // namespace kestra
