// The console for the program's standard output.
#pragma once

#include <memory>
#include <optional>

#include "console/console.h"

namespace kestra {

// A terminal console when stdout is a terminal (colours unless NO_COLOR is
// set, keys read from the terminal, its window size, the reset guarded on
// every way out), otherwise a plain stream on stdout.
std::unique_ptr<Console> MakeStdoutConsole();
// What the Linux command line chooses of the console.
struct ConsoleChoice {
  // Colours on a terminal (--color): true or false whatever NO_COLOR says;
  // without a choice NO_COLOR decides.
  std::optional<bool> colors;
  // The Linux console: the terminal's own colours, the window's size
  // followed as it changes, and nothing asked of the terminal. It draws from
  // wherever the cursor stands, never by row number, so no cursor-position
  // answer is ever awaited (many terminals give none).
  bool linux_console = false;
};
std::unique_ptr<Console> MakeStdoutConsole(const ConsoleChoice& choice);

}  // namespace kestra
