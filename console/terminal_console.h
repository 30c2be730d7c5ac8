// The console on a terminal: ANSI/VT escape sequences, with the cursor
// tracked by the program from its clear-screen start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "console/ansi_colors.h"
#include "console/console.h"

namespace kestra {

struct TerminalSetup {
  int output_fd = 1;
  // Where a key is read from; -1: WaitForKey returns at once.
  int input_fd = -1;
  int columns = 80;
  int rows = 25;
  // False when NO_COLOR is set: no colour sequences at all.
  bool colors = true;
  // The terminal's own code set is GBK or GB18030: text needs no conversion.
  bool pass_gbk = false;
  // Where the cursor stands at the start, for a run that does not clear the
  // screen first.
  int start_row = 1;
  int start_column = 1;
  // The colours as the terminal's own (the Linux command line) or the DOS
  // screen's.
  ColorPalette palette = ColorPalette::kDos;
  // The window's size is followed as it changes (SIGWINCH): TakeResize says
  // so, and a key wait ends with kWindowResized.
  bool follows_resize = false;
};

// The terminal wraps after the last column and scrolls at the bottom; this
// console does the same moves itself (a line end right after the last column)
// so the terminal's deferred wrap never leaves the two apart: the tracked
// cursor is always where the terminal shows it. Output is gathered and goes
// to the terminal when kGatherBytes are waiting, before a key is awaited, at
// the end, and otherwise within kGatherTime of its first byte: a thread of
// the console's own sends what waits when the program writes nothing more
// for that long, so a finished line never waits for the next one, and a
// progress bar still moves while the work goes on.
class TerminalConsole : public Console {
 public:
  explicit TerminalConsole(const TerminalSetup& setup);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  void ClearScreen() override;
  void TextColor(int color) override;
  void TextBackground(int color) override;
  void Write(std::string_view text) override;
  void EndLine() override;
  int CursorColumn() const override { return column_; }
  int CursorRow() const override { return row_; }
  void PlaceCursor(int column, int row) override;
  void DeleteLine() override;
  int BottomRow() const override { return rows_; }
  void WaitForKey() override;
  bool DrawsInPlace() const override { return true; }
  int WindowColumns() const override { return columns_; }
  bool LimitsRedraws() const override { return true; }
  int LastKey() const override { return last_key_; }
  void ReturnToRowStart() override;
  void ClearToScreenEnd() override;
  long RowsAdvanced() const override { return rows_advanced_; }
  bool TakeResize() override;

  int Columns() const { return columns_; }
  // Sends what is gathered now.
  void Flush() override;

  static constexpr std::size_t kGatherBytes = 16384;
  static constexpr std::chrono::milliseconds kGatherTime{25};

 private:
  void NextRow();
  void SendColors();
  // One byte from the input, or kWindowResized when the window changed
  // size first (a console that follows resizes).
  int ReadKey(int input);
  // Sends what is gathered when it is time to; the lock is held.
  void Send();
  void SendNow();
  // The flusher thread's loop.
  void SendWhenQuiet();

  TerminalSetup setup_;
  int columns_;
  int rows_;
  int column_ = 1;
  int row_ = 1;
  int last_key_ = 0;
  long rows_advanced_ = 0;
  std::string pending_;
  // What has been sent for the cursor's row since it was entered (colours
  // included), for the guard to show again after a stop; where in pending_
  // the current write's bytes for it begin.
  std::string row_text_;
  std::size_t row_mark_ = 0;
  // The SGR codes wanted and those the terminal has (0: none set yet).
  int foreground_ = 0;
  int background_ = 0;
  int sent_foreground_ = 0;
  int sent_background_ = 0;
  std::chrono::steady_clock::time_point last_flush_ = std::chrono::steady_clock::now();
  // pending_ and last_flush_ are shared with the flusher thread.
  std::mutex mutex_;
  std::condition_variable waiting_;  // pending_ has become non-empty, or the console goes
  bool stopping_ = false;
  bool flusher_armed_ = false;  // the flusher counts from armed_at_
  std::chrono::steady_clock::time_point armed_at_;
  std::thread flusher_;
};

// The window size of the terminal on fd; false when fd is no terminal.
bool QueryWindowSize(int fd, int& columns, int& rows);

}  // namespace kestra
