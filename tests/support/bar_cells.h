// The cells of a progress bar's row as they must stand after a step.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_screen.h"

namespace kestra {

// One row of cells, column 1 first.
inline std::vector<ScreenCell> RowCells(const MemoryScreen& screen, int row) {
  std::vector<ScreenCell> cells;
  for (int column = 1; column <= screen.Columns(); ++column)
    cells.push_back(screen.At(column, row));
  return cells;
}

// The frame in light magenta on the background it was opened on, width
// blanks on green from column 3, the percentage in light magenta on black
// from column 38, and column 1 and those after the frame untouched.
inline void ExpectBarCells(const std::vector<ScreenCell>& row, int width,
                           const std::string& percentage, int frame_background = kBlack) {
  for (int column = 1; column <= 80; ++column) {
    const ScreenCell& cell = row.at(static_cast<std::size_t>(column - 1));
    const bool in_percentage = column >= 38 && column < 38 + static_cast<int>(percentage.size());
    const bool in_fill = column >= 3 && column < 3 + width;
    SCOPED_TRACE("column " + std::to_string(column));
    if (column == 1 || column >= 78) {
      EXPECT_EQ(cell.character, ' ');
      EXPECT_EQ(cell.background, kBlack);
    } else if (in_percentage) {
      EXPECT_EQ(cell.character, percentage[static_cast<std::size_t>(column - 38)]);
      EXPECT_EQ(cell.foreground, kLightMagenta);
      EXPECT_EQ(cell.background, kBlack);
    } else if (in_fill) {
      EXPECT_EQ(cell.character, ' ');
      EXPECT_EQ(cell.background, kGreen);
    } else {
      EXPECT_EQ(cell.character, column == 2 || column == 77 ? '|' : '-');
      EXPECT_EQ(cell.foreground, kLightMagenta);
      EXPECT_EQ(cell.background, frame_background);
    }
  }
}

}  // namespace kestra
