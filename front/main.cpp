// kestra: lists and extracts the files of floppy-disk images.
#include <clocale>
#include <cstdlib>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/console_factory.h"
#include "front/entry.h"
#include "host/codepage.h"
#include "text/short_string.h"

using namespace kestra;  // NOLINT(google-build-using-namespace)

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Time stamps are local times in the system's zone. With TZ unset the C
  // library looks at /etc/localtime again for every stamp it converts (two
  // a file); naming that same file reads it once.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 1);
  std::unique_ptr<Console> console = MakeStdoutConsole();
  InstallConsole(console.get());

  // The program works in code page 936; the shell hands over UTF-8.
  std::vector<ShortString> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(HostToGbk(argv[i]));
  return RunKestra(arguments);
}
