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
// The same with colours on a terminal chosen by the caller (--color): true or
// false whatever NO_COLOR says; without a choice NO_COLOR decides.
std::unique_ptr<Console> MakeStdoutConsole(std::optional<bool> colors);

}  // namespace kestra
