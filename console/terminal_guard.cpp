#include "console/terminal_guard.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "host/fatal_signals.h"

namespace kestra {

namespace {

// Read by the signal handler: only sig_atomic_t flags, and the saved line
// mode, which is complete before raw_fd announces it.
volatile std::sig_atomic_t guarded_fd = -1;
volatile std::sig_atomic_t colors_to_reset = 0;
volatile std::sig_atomic_t raw_fd = -1;
termios saved_line_mode;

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

void (*flush_at_exit)() = nullptr;

void RestoreAtExit() {
  if (flush_at_exit != nullptr) flush_at_exit();
  RestoreTerminal();
}

}  // namespace

const char* TerminalResetSequence(bool reset_colors) {
  return reset_colors ? "\x1b[0m\x1b[?25h" : "\x1b[?25h";
}

void GuardTerminal(int output_fd, bool reset_colors) {
  static bool installed = false;
  colors_to_reset = reset_colors ? 1 : 0;
  guarded_fd = output_fd;
  if (installed) return;
  installed = true;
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
