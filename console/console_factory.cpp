#include "console/console_factory.h"

#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "console/stream_console.h"
#include "console/terminal_console.h"
#include "console/terminal_guard.h"

namespace kestra {

namespace {

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// A terminal that cannot move its cursor is a stream to us.
bool CanDrawInPlace() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::strcmp(term, "dumb") != 0;
}

// The program's own text is already in the terminal's code set.
bool TerminalShowsGbk() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (strcasecmp(codeset, "GBK") == 0 || strcasecmp(codeset, "GB18030") == 0);
}

// The pager's key comes from the terminal, also when stdin is redirected.
int KeyboardFd() {
  if (isatty(STDIN_FILENO)) return STDIN_FILENO;
  return open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

// stdout's buffer on a pipe or file: process state, as stdout itself is, for
// as long as the process writes to it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
char stdout_buffer[std::size_t{64} * 1024];

}  // namespace

std::unique_ptr<Console> MakeStdoutConsole() {
  return MakeStdoutConsole(ConsoleChoice{});
}

std::unique_ptr<Console> MakeStdoutConsole(const ConsoleChoice& choice) {
  if (!isatty(STDOUT_FILENO) || !CanDrawInPlace()) {
    // A pipe or file takes the lines in larger writes than stdio's 4 KB; what
    // is gathered still goes out within the stream console's moment.
    if (!isatty(STDOUT_FILENO)) {
      std::fflush(stdout);
      std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    }
    // Colours on a pipe only when asked for (--color=always).
    return std::make_unique<StreamConsole>(
        stdout, choice.colors.value_or(false),
        choice.linux_console ? ColorPalette::kTerminal : ColorPalette::kDos);
  }
  std::fflush(stdout);
  TerminalSetup setup;
  setup.output_fd = STDOUT_FILENO;
  setup.input_fd = KeyboardFd();
  QueryWindowSize(STDOUT_FILENO, setup.columns, setup.rows);
  setup.colors = choice.colors.value_or(!EnvironmentSet("NO_COLOR"));
  GuardTerminal(setup.output_fd, setup.colors);
  if (choice.linux_console) {
    setup.palette = ColorPalette::kTerminal;
    setup.follows_resize = true;
  }
  setup.pass_gbk = TerminalShowsGbk();
  return std::make_unique<TerminalConsole>(setup);
}

}  // namespace kestra
