#include "console/console.h"

#include <cstdio>
#include <string>

#include "console/stream_console.h"

namespace kestra {

namespace {

Console* installed = nullptr;

// What the program writes to before the entry installs its console.
Console& StdoutStream() {
  static StreamConsole stream(stdout);
  return stream;
}

}  // namespace

void InstallConsole(Console* console) {
  installed = console;
}

Console& ActiveConsole() {
  return installed != nullptr ? *installed : StdoutStream();
}

void UninstallConsole(const Console* console) {
  if (installed == console) installed = nullptr;
}

void ResetConsole() {
  installed = nullptr;
}

void WriteNumber(long value, int width) {
  std::string digits = std::to_string(value);
  if (width > static_cast<int>(digits.size())) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  Write(digits);
}

}  // namespace kestra
