#include "host/fatal_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace kestra {

namespace {

// Every signal whose default action ends the process, but for those that
// mean a fault of the program itself (SEGV, BUS, ILL, FPE, ABRT, TRAP, SYS),
// which keep their default and their core, and XFSZ, which the run ignores.
constexpr int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                            SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// The terminal and the temporary file: a handful is plenty.
constexpr int kMaxHooks = 4;

// The hooks and the handlers they replaced are process state: a signal
// handler gets nothing but the signal. Read by the handler: a hook is complete
// before the count announces it. The handler runs on the main thread and a
// worker may add a hook, so the count is an atomic that publishes across
// threads (a sig_atomic_t does so only within one); lock-free, it is safe in
// a handler.
FatalSignalHook hooks[kMaxHooks];  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<int> hook_count{0};    // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
static_assert(std::atomic<int>::is_always_lock_free);
// Threads add hooks too; the handler only reads them.
std::mutex adding_hooks;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void OnSignal(int signal_number, siginfo_t* /*info*/, void* /*context*/) {
  // Nothing of the program runs after the raise below, so the errno the
  // hooks leave cannot matter; it is kept all the same for ThreadSanitizer,
  // which reports a handler that changes it.
  const int saved_errno = errno;
  const int count = hook_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) hooks[i]();
  // End the way the signal would have ended the program without us.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  errno = saved_errno;
}

void InstallHandlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    // A signal ignored when the program began stays ignored; one that
    // already has a handler (the program is a part of another, as under a
    // fuzzer, whose timer is SIGALRM) stays that handler's: only a signal
    // that would end the program by default is taken.
    struct sigaction before {};
    sigaction(kSignals[i], nullptr, &before);
    if ((before.sa_flags & SA_SIGINFO) != 0 || before.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_sigaction = OnSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(kSignals[i], &action, nullptr);
  }
}

}  // namespace

void AddFatalSignalHook(FatalSignalHook hook) {
  const std::lock_guard<std::mutex> lock(adding_hooks);
  const int count = hook_count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    if (hooks[i] == hook) return;
  }
  if (count == kMaxHooks) return;
  hooks[count] = hook;
  // The replaced handlers too are saved before the count announces them.
  if (count == 0) InstallHandlers();
  hook_count.store(count + 1, std::memory_order_release);
}

void EndBySignal(int signal_number) {
  sigset_t held;
  sigemptyset(&held);
  for (const int other : kSignals) sigaddset(&held, other);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  const int count = hook_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) hooks[i]();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  // Not reached: the signal ends the process as it is let through.
  _exit(128 + signal_number);
}

FatalSignalsHeld::FatalSignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : kSignals) sigaddset(&held, signal_number);
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

FatalSignalsHeld::~FatalSignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() {
  sigset_t kept;
  sigemptyset(&kept);
  for (const int signal_number : {SIGTSTP, SIGCONT, SIGWINCH, SIGTTIN, SIGTTOU}) {
    sigaddset(&kept, signal_number);
  }
  // SIGPIPE is the writing thread's own, and no worker writes to a pipe.
  for (const int signal_number : kSignals) {
    if (signal_number != SIGPIPE) sigaddset(&kept, signal_number);
  }
  pthread_sigmask(SIG_BLOCK, &kept, &previous_);
}

SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace kestra
