#include "console/stream_console.h"

#include <chrono>
#include <string>

#include "console/host_text.h"
#include "text/ascii.h"

namespace kestra {

StreamConsole::~StreamConsole() {
  std::fflush(out_);
  UninstallConsole(this);
}

void StreamConsole::ClearScreen() {
  column_ = 1;
  row_ = 1;
}

void StreamConsole::Write(std::string_view text) {
  if (text.empty()) return;
  if (IsPrintableAsciiText(text)) {
    std::fwrite(text.data(), 1, text.size(), out_);
  } else {
    const std::string shown = StreamText(text);
    std::fwrite(shown.data(), 1, shown.size(), out_);
  }
  // Columns count the program's bytes, as on the screen: every kColumns
  // of them end a row.
  const std::size_t filled = static_cast<std::size_t>(column_ - 1) + text.size();
  for (std::size_t rows = filled / kColumns; rows > 0 && row_ < kBottomRow - 1; --rows) NextRow();
  column_ = static_cast<int>(filled % kColumns) + 1;
}

// Lines are gathered and go out when a moment has passed since the last ones
// did (and at the end): a reader of the pipe still sees the run go on, and a
// listing of thousands of lines costs a few writes, not one a line.
void StreamConsole::EndLine() {
  std::fputc('\n', out_);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_flush_ >= kGatherTime) {
    std::fflush(out_);
    last_flush_ = now;
  }
  column_ = 1;
  NextRow();
}

// The row never reaches the bottom row, however long the output.
void StreamConsole::NextRow() {
  if (row_ < kBottomRow - 1) ++row_;
}

}  // namespace kestra
