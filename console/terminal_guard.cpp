#include "console/terminal_guard.h"

#include <unistd.h>

#include <atomic>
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
  std::atexit(RestoreAtExit);
}

void FlushBeforeExitReset(void (*flush)()) {
  flush_at_exit = flush;
}

void ReleaseTerminalGuard(int output_fd) {
  if (guarded_fd == output_fd) guarded_fd = -1;
}

void NoteRawMode(int input_fd, const termios& line_mode) {
  saved_line_mode = line_mode;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  raw_fd = input_fd;
}

void NoteLineMode() {
  raw_fd = -1;
}

}  // namespace kestra
