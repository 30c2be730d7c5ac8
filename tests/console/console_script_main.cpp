// Runs one console script on the console the program makes for its stdout,
// for the test that compares a real terminal with the in-memory screen.
#include <memory>

#include "console/console.h"
#include "console/console_factory.h"
#include "tests/console/console_script.h"

using namespace kestra;  // NOLINT(google-build-using-namespace)

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::unique_ptr<Console> console = MakeStdoutConsole();
  InstallConsole(console.get());
  return RunConsoleScript(argv[1]) ? 0 : 1;
}
