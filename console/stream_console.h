// The console on a pipe or file: text and line ends only.
#pragma once

#include <chrono>
#include <climits>
#include <cstdio>
#include <string_view>

#include "console/ansi_colors.h"
#include "console/console.h"

namespace kestra {

// Writes the text converted for the host and nothing else: no escape sequence
// (colours only when asked for, as --color=always asks), clearing leaves no
// trace. The cursor is tracked as on a
// screen of 80 columns that never ends, so the bottom row is never reached
// and a pager never stops; placing the cursor and deleting a line change
// nothing, because a stream cannot go back. Lines go out together, at most
// kGatherTime after the earliest of them (the rest at the end).
class StreamConsole : public Console {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kBottomRow = INT_MAX;
  static constexpr std::chrono::milliseconds kGatherTime{25};

  explicit StreamConsole(std::FILE* out, bool colors = false,
                         ColorPalette palette = ColorPalette::kDos)
      : out_(out), colors_(colors), palette_(palette) {
    // The terminal's own colours are there before anything is sent.
    if (palette == ColorPalette::kTerminal) {
      foreground_ = sent_foreground_ = AnsiForeground(kLightGray, palette);
      background_ = sent_background_ = AnsiBackground(kBlack, palette);
    }
  }
  ~StreamConsole() override;
  StreamConsole(const StreamConsole&) = delete;
  StreamConsole& operator=(const StreamConsole&) = delete;

  void ClearScreen() override;
  void TextColor(int color) override;
  void TextBackground(int color) override;
  void Write(std::string_view text) override;
  void EndLine() override;
  int CursorColumn() const override { return column_; }
  int CursorRow() const override { return row_; }
  void PlaceCursor(int, int) override {}
  void DeleteLine() override {}
  int BottomRow() const override { return kBottomRow; }
  void WaitForKey() override {}
  bool DrawsInPlace() const override { return false; }
  void Flush() override { std::fflush(out_); }

 private:
  void NextRow();
  void SendColors();
  void NoteFailure() const;

  std::FILE* out_;
  bool colors_;
  ColorPalette palette_;
  // The ANSI codes asked for and those last sent; 0 while none was sent.
  int foreground_ = 37;
  int background_ = 40;
  int sent_foreground_ = 0;
  int sent_background_ = 0;
  bool sent_any_ = false;  // a colour went out, so the end resets them
  std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();
  int column_ = 1;
  int row_ = 1;
};

}  // namespace kestra
