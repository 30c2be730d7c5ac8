// What must be undone however a signal ends the program: SIGINT (Ctrl-C),
// SIGTERM and SIGHUP (a closed terminal). The terminal is put back to normal
// and an unfinished temporary file is removed.
#pragma once

namespace kestra {

// Runs in the signal handler: only async-signal-safe calls.
using FatalSignalHook = void (*)();

// Adds a hook (a hook added twice runs once); the handlers are installed with
// the first one. When a signal arrives every hook runs in the order added,
// then a handler installed before ours, then the signal ends the program as
// it would have without us. A signal the program was started with ignored
// stays ignored.
void AddFatalSignalHook(FatalSignalHook hook);

}  // namespace kestra
