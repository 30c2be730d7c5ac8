#include "console/stream_console.h"

#include <string>

#include "console/host_text.h"

StreamConsole::~StreamConsole() {
  std::fflush(out_);
  UninstallConsole(this);
}

void StreamConsole::ClearScreen() {
  column_ = 1;
  row_ = 1;
}

void StreamConsole::Write(std::string_view text) {
  const std::string shown = StreamText(text);
  std::fwrite(shown.data(), 1, shown.size(), out_);
  // Columns count the program's bytes, as on the screen.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (++column_ > kColumns) {
      column_ = 1;
      NextRow();
    }
  }
}

void StreamConsole::EndLine() {
  std::fputc('\n', out_);
  std::fflush(out_);
  column_ = 1;
  NextRow();
}

// The row never reaches the bottom row, however long the output.
void StreamConsole::NextRow() {
  if (row_ < kBottomRow - 1) ++row_;
}
