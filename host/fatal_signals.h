// What must be undone however a signal ends the program: SIGINT (Ctrl-C),
// SIGTERM, SIGHUP (a closed terminal), SIGPIPE (a reader gone), SIGQUIT and
// every other signal whose default action ends the process, but for those
// that mean a fault of the program itself. The terminal is put back to
// normal and files under temporary names are removed.
#pragma once

#include <signal.h>

namespace kestra {

// Runs in the signal handler: only async-signal-safe calls.
using FatalSignalHook = void (*)();

// Adds a hook (a hook added twice runs once); the handlers are installed with
// the first one. When a signal arrives every hook runs in the order added,
// then a handler installed before ours, then the signal ends the program as
// it would have without us. A signal the program was started with ignored
// stays ignored.
void AddFatalSignalHook(FatalSignalHook hook);

// Holds those signals back while it lives; one that arrives meanwhile is
// delivered when it goes. For the few steps that make something a hook must
// know about, so that no signal falls between making it and telling the hook.
class FatalSignalsHeld {
 public:
  FatalSignalsHeld();
  ~FatalSignalsHeld();
  FatalSignalsHeld(const FatalSignalsHeld&) = delete;
  FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// While it lives, a thread the calling thread starts has every signal from
// outside blocked for its whole life (a new thread inherits its creator's
// mask): the fatal signals, the terminal's and the window's are all taken by
// the main thread, whose handlers know what to undo. Destroyed, the calling
// thread's own mask is as before.
// Ends the program by signal_number as its default action would, after the
// hooks ran: for SIGPIPE's status where a write found the reader gone while
// the signal was ignored.
[[noreturn]] void EndBySignal(int signal_number);

class SignalsKeptFromNewThreads {
 public:
  SignalsKeptFromNewThreads();
  ~SignalsKeptFromNewThreads();
  SignalsKeptFromNewThreads(const SignalsKeptFromNewThreads&) = delete;
  SignalsKeptFromNewThreads& operator=(const SignalsKeptFromNewThreads&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace kestra
