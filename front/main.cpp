// kestra: lists and extracts the files of floppy-disk images.
#include <clocale>
#include <csignal>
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
  // A write past a file-size limit fails (EFBIG) and is handled like a full
  // disk, instead of ending the run with the temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
  std::unique_ptr<Console> console = MakeStdoutConsole();
  InstallConsole(console.get());

  // The program works in code page 936; the shell hands over UTF-8.
  std::vector<ShortString> arguments;
  bool destination_too_long = false;
  for (int i = 1; i < argc; ++i) {
    const std::string text = HostToGbk(argv[i]);
    // The second argument is the destination unless it is switch text.
    if (i == 2 && text.size() > ShortString::kMaxLength && text.find('/') == std::string::npos) {
      destination_too_long = true;
    }
    arguments.emplace_back(text);
  }
  std::vector<FailureReport> failures;
  const int status = RunKestra(arguments, LongNames::kAvailable, &failures, destination_too_long);
  // Standard error after the last console line, so that it never disturbs
  // what the console drew.
  console.reset();
  WriteFailureLines(failures);
  return status;
}
