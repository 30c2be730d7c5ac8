// What must be undone however a signal ends the program: SIGINT (Ctrl-C),
// SIGTERM and SIGHUP (a closed terminal). The terminal is put back to normal
// and an unfinished temporary file is removed.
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

// Holds the three signals back while it lives; one that arrives meanwhile is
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
