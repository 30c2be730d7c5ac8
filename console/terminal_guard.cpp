#include "console/terminal_guard.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// Read by the signal handler: only sig_atomic_t flags, and the saved line
// mode, which is complete before raw_fd announces it.
volatile std::sig_atomic_t guarded_fd = -1;
volatile std::sig_atomic_t colors_to_reset = 0;
volatile std::sig_atomic_t raw_fd = -1;
termios saved_line_mode;
struct sigaction previous_actions[kSignalCount];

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

void RestoreAtExit() {
  RestoreTerminal();
}

void OnSignal(int signal_number, siginfo_t* info, void* context) {
  RestoreTerminal();
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] != signal_number) continue;
    const struct sigaction& before = previous_actions[i];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
      before.sa_sigaction(signal_number, info, context);
    } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal_number);
    }
  }
  // End the way the signal would have ended the program without us.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

void InstallHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], nullptr, &previous_actions[i]);
    if ((previous_actions[i].sa_flags & SA_SIGINFO) == 0 &&
        previous_actions[i].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(kSignals[i], &action, nullptr);
  }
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
  InstallHandlers();
  std::atexit(RestoreAtExit);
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
