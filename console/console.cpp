#include "console/console.h"

#include <cstdio>
#include <string>

#include "console/stream_console.h"

namespace kestra {

namespace {

// The console in use is process state: the whole program writes to the one
// console the entry installs, without handing it down every call.
Console* installed = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// What the program writes to before the entry installs its console (and after
// it goes): stdout is the process's own.
StreamConsole stdout_stream(stdout);  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

}  // namespace

void InstallConsole(Console* console) {
  installed = console;
}

Console& ActiveConsole() {
  return installed != nullptr ? *installed : stdout_stream;
}

void UninstallConsole(const Console* console) {
  if (installed == console) installed = nullptr;
}

void WriteNumber(long value, int width) {
  std::string digits = std::to_string(value);
  if (width > static_cast<int>(digits.size())) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  Write(digits);
}

}  // namespace kestra
