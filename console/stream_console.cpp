#include "console/stream_console.h"

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "console/ansi_colors.h"
#include "console/host_text.h"
#include "host/standard_streams.h"
#include "text/ascii.h"

namespace kestra {

namespace {

// The clock at the kernel's tick, a few milliseconds: enough to measure the
// gathering time by, and read at every line end without a cost of its own.
std::chrono::steady_clock::time_point CoarseNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::steady_clock::time_point(std::chrono::seconds(now.tv_sec) +
                                               std::chrono::nanoseconds(now.tv_nsec));
}

}  // namespace

StreamConsole::~StreamConsole() {
  if (sent_any_) std::fputs("\x1b[0m", out_);
  std::fflush(out_);
  NoteFailure();
  UninstallConsole(this);
}

// The C library drops what it could not write, and the reason with it: it is
// kept as it happens, for the run's end to say.
void StreamConsole::NoteFailure() const {
  if (std::ferror(out_) != 0 && fileno(out_) == STDOUT_FILENO) NoteStandardOutputFailure(errno);
}

void StreamConsole::ClearScreen() {
  column_ = 1;
  row_ = 1;
}

void StreamConsole::TextColor(int color) {
  if (colors_) foreground_ = AnsiForeground(color, palette_);
}

void StreamConsole::TextBackground(int color) {
  if (colors_) background_ = AnsiBackground(color, palette_);
}

// Colours go out with what is drawn in them, and only when they change.
void StreamConsole::SendColors() {
  if (!colors_) return;
  std::string codes;
  if (foreground_ != sent_foreground_ && background_ != sent_background_) {
    codes = Sgr(foreground_, background_);
  } else if (foreground_ != sent_foreground_) {
    codes = Sgr(foreground_);
  } else if (background_ != sent_background_) {
    codes = Sgr(background_);
  }
  if (!codes.empty()) sent_any_ = true;
  std::fputs(codes.c_str(), out_);
  sent_foreground_ = foreground_;
  sent_background_ = background_;
}

void StreamConsole::Write(std::string_view text) {
  if (text.empty()) return;
  SendColors();
  const bool plain = IsPrintableAsciiText(text);
  if (plain) {
    std::fwrite(text.data(), 1, text.size(), out_);
  } else {
    const std::string shown = StreamText(text);
    std::fwrite(shown.data(), 1, shown.size(), out_);
  }
  NoteFailure();
  // Columns count as a terminal would: every kColumns of them end a row.
  const std::size_t filled =
      static_cast<std::size_t>(column_ - 1) + (plain ? text.size() : TextColumns(text));
  for (std::size_t rows = filled / kColumns; rows > 0 && row_ < kBottomRow - 1; --rows) NextRow();
  column_ = static_cast<int>(filled % kColumns) + 1;
}

// Lines are gathered and go out when a moment has passed since the last ones
// did (and at the end): a reader of the pipe still sees the run go on, and a
// listing of thousands of lines costs a few writes, not one a line.
void StreamConsole::EndLine() {
  std::fputc('\n', out_);
  const auto now = CoarseNow();
  if (now - last_flush_ >= kGatherTime) {
    std::fflush(out_);
    last_flush_ = now;
  }
  NoteFailure();
  column_ = 1;
  NextRow();
}

// The row never reaches the bottom row, however long the output.
void StreamConsole::NextRow() {
  if (row_ < kBottomRow - 1) ++row_;
}

}  // namespace kestra
