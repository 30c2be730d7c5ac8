// Where the terminal's cursor stands, asked of the terminal itself (a
// cursor-position report, ESC [6n), for a console that starts without
// clearing the screen.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace kestra {

struct CursorPosition {
  int row = 1;
  int column = 1;
};

// None when the terminal gives no well-formed answer within timeout, or
// input_fd is no terminal. The input is read without echo meanwhile and
// left in the mode it was in; keys typed before the answer are lost.
std::optional<CursorPosition> QueryCursorPosition(
    int input_fd, int output_fd,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(300));

// The answer's text "ESC [ row ; column R", or none.
std::optional<CursorPosition> ParseCursorReport(std::string_view reply);

}  // namespace kestra
