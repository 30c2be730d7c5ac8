// An in-memory text screen for tests: a grid of cells with colours, a
// scripted key queue and a settable bottom row.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace kestra {

struct ScreenCell {
  char character = ' ';
  int foreground = kLightGray;
  int background = kBlack;
};

// Does exactly what the program relies on from a text-mode console, as the
// DOS screen showed it: the host text written is shown in code page 936
// (GB18030), a byte a cell (a GBK pair two), and the rows hold those bytes;
// writing into the last column
// moves the cursor to the next row, and writing below the bottom row scrolls
// the window up. Columns and rows are 1-based.
class MemoryScreen : public Console {
 public:
  explicit MemoryScreen(int columns = 80, int rows = 25);
  ~MemoryScreen() override;
  MemoryScreen(const MemoryScreen&) = delete;
  MemoryScreen& operator=(const MemoryScreen&) = delete;

  void ClearScreen() override;
  void TextColor(int color) override;
  void TextBackground(int color) override;
  void Write(std::string_view text) override;
  void EndLine() override;
  int CursorColumn() const override { return column_; }
  int CursorRow() const override { return row_; }
  void PlaceCursor(int column, int row) override;
  void DeleteLine() override;
  int BottomRow() const override { return bottom_; }
  // Takes the next key from the queue; with none left it returns at once.
  // Every wait is counted.
  void WaitForKey() override;
  bool DrawsInPlace() const override { return true; }
  int WindowColumns() const override { return columns_; }
  // As a terminal does when set: progress bars then draw at their pace.
  bool LimitsRedraws() const override { return limits_redraws_; }
  void SetLimitsRedraws(bool limits) { limits_redraws_ = limits; }

  // The window ends at row (1 to the screen's rows): scrolling, line deletion
  // and cursor placement all use it.
  void SetBottomRow(int row);
  void PushKey(char key = ' ');
  int KeyWaits() const { return key_waits_; }
  int KeysLeft() const { return static_cast<int>(keys_.size()); }
  int LastKey() const override { return last_key_; }

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int Foreground() const { return foreground_; }
  int Background() const { return background_; }
  // One cell; throws std::out_of_range outside the screen.
  const ScreenCell& At(int column, int row) const;
  // The bytes of a row, with and without its trailing blanks.
  std::string RawRowText(int row) const;
  std::string RowText(int row) const;
  // Rows that scrolled off the top, oldest first, trailing blanks removed.
  const std::vector<std::string>& Transcript() const { return transcript_; }
  // The transcript, then the window's rows up to its last non-blank one.
  std::vector<std::string> AllLines() const;

  // Called after every operation, for tests that look at the screen while
  // the code under test is running (a progress bar between two steps).
  void SetObserver(std::function<void(const MemoryScreen&)> observer);

 private:
  ScreenCell Blank() const { return {' ', foreground_, background_}; }
  ScreenCell& Cell(int column, int row);
  void NextRow();
  void Changed();
  // The last row up to which the window holds something other than blanks.
  int LastUsedRow() const;

  int columns_;
  int rows_;
  int bottom_;
  int column_ = 1;
  int row_ = 1;
  int foreground_ = kLightGray;
  int background_ = kBlack;
  std::vector<ScreenCell> cells_;
  std::deque<char> keys_;
  int last_key_ = 0;
  int key_waits_ = 0;
  bool limits_redraws_ = false;
  std::vector<std::string> transcript_;
  std::function<void(const MemoryScreen&)> observer_;
};

}  // namespace kestra
