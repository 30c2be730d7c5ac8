/*
 * Models the screen as one vector of cells, row after row, with a cursor moving over it. Write
 * stores converted text a byte at a time, and NextRow wraps or scrolls, saving the row that leaves
 * the top in transcript_. Between operations the cursor stays within columns_ and bottom_, which
 * cell access relies on. Drawing operations end in Changed, which passes the screen to the
 * observer.
 */
#include "tests/support/memory_screen.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "host/codepage.h"

namespace kestra {

namespace {

std::string TrimTrailingBlanks(std::string text) {
  const std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

// Sizes below 1 become 1, so the cursor's starting cell exists. bottom_ and cells_ are computed
// from columns_ and rows_, which must therefore stay declared before them.
MemoryScreen::MemoryScreen(int columns, int rows)
    : columns_(std::max(columns, 1)),
      rows_(std::max(rows, 1)),
      bottom_(rows_),
      cells_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_)) {}

MemoryScreen::~MemoryScreen() {
  UninstallConsole(this);
}

void MemoryScreen::ClearScreen() {
  std::fill(cells_.begin(), cells_.end(), Blank());
  column_ = 1;
  row_ = 1;
  Changed();
}

void MemoryScreen::TextColor(int color) {
  foreground_ = color & 15;
  Changed();
}

void MemoryScreen::TextBackground(int color) {
  background_ = color & 7;
  Changed();
}

void MemoryScreen::Write(std::string_view text) {
  for (const char byte : HostToGbk(text)) {
    Cell(column_, row_) = {byte, foreground_, background_};
    // Wraps as soon as the last column is filled: 80 bytes on an 80-column row leave the cursor on
    // the next row, and an EndLine after them moves down once more.
    if (++column_ > columns_) NextRow();
  }
  Changed();
}

void MemoryScreen::EndLine() {
  NextRow();
  Changed();
}

void MemoryScreen::PlaceCursor(int column, int row) {
  if (column < 1 || column > columns_ || row < 1 || row > bottom_) return;
  column_ = column;
  row_ = row;
  Changed();
}

void MemoryScreen::DeleteLine() {
  // Works downwards so that each row is copied before it is overwritten; on the bottom row only
  // the blanking remains.
  for (int row = row_; row < bottom_; ++row) {
    for (int column = 1; column <= columns_; ++column) Cell(column, row) = Cell(column, row + 1);
  }
  for (int column = 1; column <= columns_; ++column) Cell(column, bottom_) = Blank();
  Changed();
}

void MemoryScreen::WaitForKey() {
  ++key_waits_;
  last_key_ = 0;
  if (!keys_.empty()) {
    last_key_ = static_cast<unsigned char>(keys_.front());
    keys_.pop_front();
  }
  Changed();
}

void MemoryScreen::SetBottomRow(int row) {
  bottom_ = std::clamp(row, 1, rows_);
  // Keeps the cursor inside the window: cutting 25 rows to 24 moves it from row 25 to 24.
  row_ = std::min(row_, bottom_);
}

void MemoryScreen::PushKey(char key) {
  keys_.push_back(key);
}

const ScreenCell& MemoryScreen::At(int column, int row) const {
  if (column < 1 || column > columns_ || row < 1 || row > rows_) {
    throw std::out_of_range("no cell at column " + std::to_string(column) + ", row " +
                            std::to_string(row));
  }
  return cells_[static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
                static_cast<std::size_t>(column - 1)];
}

std::string MemoryScreen::RawRowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) text += At(column, row).character;
  return text;
}

std::string MemoryScreen::RowText(int row) const {
  return TrimTrailingBlanks(RawRowText(row));
}

std::vector<std::string> MemoryScreen::AllLines() const {
  std::vector<std::string> lines = transcript_;
  for (int row = 1; row <= LastUsedRow(); ++row) lines.push_back(RowText(row));
  return lines;
}

void MemoryScreen::SetObserver(std::function<void(const MemoryScreen&)> observer) {
  observer_ = std::move(observer);
}

ScreenCell& MemoryScreen::Cell(int column, int row) {
  // The cell belongs to this non-const object, so const may be cast away, and writes share At's
  // range check.
  return const_cast<ScreenCell&>(std::as_const(*this).At(column, row));
}

// Column 1 of the next row; below the bottom row the window scrolls up and a
// blank row in the current attribute comes in.
void MemoryScreen::NextRow() {
  column_ = 1;
  if (row_ < bottom_) {
    ++row_;
    return;
  }
  // Must come before the copying, which overwrites row 1; row_ itself stays at the bottom.
  transcript_.push_back(RowText(1));
  for (int row = 1; row < bottom_; ++row) {
    for (int column = 1; column <= columns_; ++column) Cell(column, row) = Cell(column, row + 1);
  }
  for (int column = 1; column <= columns_; ++column) Cell(column, bottom_) = Blank();
}

void MemoryScreen::Changed() {
  if (observer_) observer_(*this);
}

int MemoryScreen::LastUsedRow() const {
  for (int row = bottom_; row >= 1; --row) {
    // Colours do not count: a row of blanks on a coloured background is empty here.
    if (!RowText(row).empty()) return row;
  }
  return 0;
}

}  // namespace kestra
