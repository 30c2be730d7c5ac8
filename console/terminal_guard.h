// Leaves the terminal normal however the program ends: colours reset, cursor
// shown and line mode back, on a normal end, on exit(), and on SIGINT
// (Ctrl-C), SIGTERM and SIGHUP (a closed terminal); and while the program is
// stopped by SIGTSTP (Ctrl-Z), after which the mode it needs comes back.
#pragma once

#include <termios.h>

#include <string_view>

namespace kestra {

// Installs the signal handlers and the exit hook once; from then on every way
// out writes the reset to output_fd. A signal the program was started with
// ignored stays ignored; a handler installed before is still called.
void GuardTerminal(int output_fd, bool reset_colors);
// At exit(), flush runs right before the reset is written, so that output
// still gathered comes before it (nullptr: nothing to flush).
void FlushBeforeExitReset(void (*flush)());
// The reset has been written to output_fd: nothing more to do at the end.
void ReleaseTerminalGuard(int output_fd);
// The reset sequence itself.
const char* TerminalResetSequence(bool reset_colors);

// While a key is awaited in raw mode: the line mode to restore on input_fd,
// and the row (its bytes as sent) to show again on a new line when the
// program is continued after a stop (Ctrl-Z, fg); raw mode comes back then.
// An empty row: nothing is shown again (the cursor query's quiet mode).
void NoteRawMode(int input_fd, const termios& line_mode, std::string_view row);
void NoteLineMode();

}  // namespace kestra
