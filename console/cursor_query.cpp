/*
 * Asks the terminal for its cursor position by writing a request and reading the reply byte by
 * byte, with line editing and echo off meanwhile. The bytes gathered are parsed whenever an R
 * arrives, and the first well-formed report ends the wait. Once the saved mode is noted with the
 * terminal guard, every way out calls NoteLineMode.
 */
#include "console/cursor_query.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "console/terminal_guard.h"
#include "host/full_io.h"

namespace kestra {

namespace {

// A decimal number of at most four digits at text[at], moved past.
std::optional<int> Number(std::string_view text, std::size_t& at) {
  int value = 0;
  const std::size_t start = at;
  // A fifth digit stays unread, so the caller's check for ';' or 'R' then fails.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 4) {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  if (at == start || value < 1) return std::nullopt;
  return value;
}

}  // namespace

std::optional<CursorPosition> ParseCursorReport(std::string_view reply) {
  // Starting at the last ESC [ skips keys typed earlier: ESC [A ESC [12;40R gives row 12, column
  // 40.
  const std::size_t start = reply.rfind("\x1b[");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t at = start + 2;
  const std::optional<int> row = Number(reply, at);
  if (!row || at >= reply.size() || reply[at] != ';') return std::nullopt;
  ++at;
  const std::optional<int> column = Number(reply, at);
  if (!column || at >= reply.size() || reply[at] != 'R') return std::nullopt;
  return CursorPosition{*row, *column};
}

std::optional<CursorPosition> QueryCursorPosition(int input_fd, int output_fd,
                                                  std::chrono::milliseconds timeout) {
  termios line_mode{};
  if (input_fd < 0 || tcgetattr(input_fd, &line_mode) != 0) return std::nullopt;
  termios quiet = line_mode;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  // With both at 0 a read never blocks, so only poll waits and the deadline holds.
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  // A signal meanwhile puts the line mode back (a stop shows no row again).
  NoteRawMode(input_fd, line_mode, "");
  if (tcsetattr(input_fd, TCSANOW, &quiet) != 0) {
    NoteLineMode();
    return std::nullopt;
  }
  std::optional<CursorPosition> position;
  if (WriteFull(output_fd, "\x1b[6n", 4)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string reply;
    // The cap ends the wait when other input keeps coming.
    while (!position && reply.size() < 64) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wait{input_fd, POLLIN, 0};
      if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
      char byte = 0;
      if (read(input_fd, &byte, 1) != 1) continue;
      reply += byte;
      // A typed R parses to none, and reading goes on.
      if (byte == 'R') position = ParseCursorReport(reply);
    }
  }
  tcsetattr(input_fd, TCSANOW, &line_mode);
  NoteLineMode();
  return position;
}

}  // namespace kestra
