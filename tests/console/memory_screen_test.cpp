// The in-memory screen every other test draws on: it must do exactly what the
// program relies on from a text-mode console.
#include "tests/support/memory_screen.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace kestra {

namespace {

// Drives a MemoryScreen through its console operations and reads back its cells, row texts, cursor
// and transcript, the list of rows that scrolled off the top. The fixture gives each test a new
// screen of 80 columns by 25 rows, blank, in light gray on black, with the cursor at 1,1.
// Positions count from 1 and name the column first. The parameterized fixtures derive from this
// one, so their cases start from the same state.
class MemoryScreenTest : public ::testing::Test {
 protected:
  void ExpectCursor(int column, int row) const {
    EXPECT_EQ(screen_.CursorColumn(), column);
    EXPECT_EQ(screen_.CursorRow(), row);
  }

  MemoryScreen screen_;
};

TEST_F(MemoryScreenTest, WritingWrapsAfterTheLastColumn) {
  // 79 characters leave the cursor on column 80, still in row 1: the wrap comes with the character
  // written into the last column, not before it.
  screen_.Write(std::string(79, 'a'));
  ExpectCursor(80, 1);
  screen_.Write("b");
  // The cell in column 80 is written and the cursor is already on the next row.
  EXPECT_EQ(screen_.At(80, 1).character, 'b');
  ExpectCursor(1, 2);
  screen_.Write("cd");
  EXPECT_EQ(screen_.RowText(2), "cd");
  ExpectCursor(3, 2);
}

TEST_F(MemoryScreenTest, CellsTakeTheAttributeCurrentWhenWritten) {
  screen_.TextColor(kYellow);
  screen_.TextBackground(kLightGreen);
  screen_.Write("y");
  screen_.TextColor(kLightRed);
  screen_.Write("r");
  EXPECT_EQ(screen_.At(1, 1).foreground, kYellow);
  // The background drops the bright bit: kLightGreen is 10, and 10 & 7 is 2, which is kGreen.
  EXPECT_EQ(screen_.At(1, 1).background, kGreen);
  EXPECT_EQ(screen_.At(2, 1).foreground, kLightRed);
  EXPECT_EQ(screen_.At(2, 1).background, kGreen);
  EXPECT_EQ(screen_.At(3, 1).foreground, kLightGray) << "an unwritten cell keeps its attribute";
  EXPECT_EQ(screen_.At(3, 1).background, kBlack);
}

struct ColorCase {
  int given;
  int foreground;  // what TextColor keeps
  int background;  // what TextBackground keeps
};

// Foregrounds keep the number given, backgrounds keep number & 7. So 13 stays 13 as a foreground
// and becomes 5 as a background, and 8 becomes 0, the same as black.
class ColorNumberTest : public MemoryScreenTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(ColorNumberTest, BackgroundTakesOnlyItsLowThreeBits) {
  screen_.TextColor(GetParam().given);
  screen_.TextBackground(GetParam().given);
  screen_.Write("x");
  EXPECT_EQ(screen_.At(1, 1).foreground, GetParam().foreground);
  EXPECT_EQ(screen_.At(1, 1).background, GetParam().background);
}

INSTANTIATE_TEST_SUITE_P(Colors, ColorNumberTest,
                         ::testing::Values(ColorCase{0, 0, 0}, ColorCase{7, 7, 7},
                                           ColorCase{10, 10, 2}, ColorCase{13, 13, 5},
                                           ColorCase{8, 8, 0}, ColorCase{15, 15, 7}));

TEST_F(MemoryScreenTest, LineEndBelowTheBottomRowScrollsIntoTheTranscript) {
  // 24 line ends bring the cursor from row 1 to row 25 without scrolling; the next line end is the
  // first that has no row to move to.
  for (int i = 1; i <= 24; ++i) {
    screen_.Write("line " + std::to_string(i));
    screen_.EndLine();
  }
  ExpectCursor(1, 25);
  EXPECT_TRUE(screen_.Transcript().empty());
  // Set before the line end that scrolls, because the new row is filled with the attribute current
  // at that moment.
  screen_.TextBackground(kBlack + 4);
  screen_.Write("line 25");
  screen_.EndLine();
  screen_.Write("line 26");

  EXPECT_EQ(screen_.Transcript(), std::vector<std::string>{"line 1"});
  EXPECT_EQ(screen_.RowText(1), "line 2");
  EXPECT_EQ(screen_.RowText(24), "line 25");
  EXPECT_EQ(screen_.RowText(25), "line 26");
  EXPECT_EQ(screen_.At(80, 25).background, 4) << "the row that came in has the current attribute";
  ExpectCursor(8, 25);
  // AllLines puts the transcript before the rows on the screen: 1 scrolled row and 25 visible ones
  // make 26, in the order written.
  const std::vector<std::string> all = screen_.AllLines();
  ASSERT_EQ(all.size(), 26u);
  for (std::size_t i = 1; i <= 26; ++i) EXPECT_EQ(all[i - 1], "line " + std::to_string(i));
}

TEST_F(MemoryScreenTest, WritingTheBottomRightCellScrolls) {
  screen_.Write("top");
  screen_.PlaceCursor(80, 25);
  // Filling column 80 wraps at once, and below row 25 that means a scroll: the "z" just written
  // moves to row 24 and "top" goes to the transcript.
  screen_.Write("z");
  EXPECT_EQ(screen_.Transcript(), std::vector<std::string>{"top"});
  EXPECT_EQ(screen_.At(80, 24).character, 'z');
  ExpectCursor(1, 25);
}

TEST_F(MemoryScreenTest, DeleteLineMovesTheRowsBelowUpAndBringsInABlankRow) {
  for (int i = 1; i <= 25; ++i) {
    // Rows are placed one by one instead of ended with EndLine, which would scroll after row 25
    // and put "row 1" into the transcript.
    screen_.PlaceCursor(1, i);
    screen_.Write("row " + std::to_string(i));
  }
  screen_.PlaceCursor(4, 10);
  // The colours change after all rows are written, so a cell that has them can only come from the
  // row brought in at the bottom.
  screen_.TextColor(kYellow);
  screen_.TextBackground(kLightGreen);
  screen_.DeleteLine();

  EXPECT_EQ(screen_.RowText(9), "row 9");
  EXPECT_EQ(screen_.RowText(10), "row 11");
  EXPECT_EQ(screen_.RowText(24), "row 25");
  EXPECT_EQ(screen_.RowText(25), "");
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(screen_.At(column, 25).background, kGreen);
    EXPECT_EQ(screen_.At(column, 25).foreground, kYellow);
  }
  ExpectCursor(4, 10);
  EXPECT_TRUE(screen_.Transcript().empty()) << "a deleted row is gone, not scrolled off";
}

TEST_F(MemoryScreenTest, ClearScreenBlanksEveryCellInTheCurrentAttribute) {
  screen_.Write("something");
  // Away from the home position and from the text, so that the return to 1,1 is the work of
  // ClearScreen.
  screen_.PlaceCursor(40, 20);
  screen_.TextColor(kLightCyan);
  screen_.TextBackground(1);
  screen_.ClearScreen();
  ExpectCursor(1, 1);
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const ScreenCell& cell = screen_.At(column, row);
      ASSERT_EQ(cell.character, ' ') << column << "," << row;
      ASSERT_EQ(cell.foreground, kLightCyan) << column << "," << row;
      ASSERT_EQ(cell.background, 1) << column << "," << row;
    }
  }
}

struct Placement {
  int column;
  int row;
};

class PlacementOutsideTest : public MemoryScreenTest,
                             public ::testing::WithParamInterface<Placement> {};

TEST_P(PlacementOutsideTest, IsIgnored) {
  // A valid position that is neither the home corner nor an edge: clamping 81 to 80, or going back
  // to 1,1, would both show as a moved cursor.
  screen_.PlaceCursor(7, 9);
  screen_.PlaceCursor(GetParam().column, GetParam().row);
  ExpectCursor(7, 9);
}

// Each side is passed by one, alone and in both directions together, since one bad coordinate has
// to cancel the whole move.
INSTANTIATE_TEST_SUITE_P(OutOfRange, PlacementOutsideTest,
                         ::testing::Values(Placement{0, 5}, Placement{81, 5}, Placement{5, 0},
                                           Placement{5, 26}, Placement{-1, -1}, Placement{81, 26}));

TEST_F(MemoryScreenTest, PlacementInsideTheWindowMovesTheCursor) {
  screen_.PlaceCursor(80, 25);
  ExpectCursor(80, 25);
  screen_.PlaceCursor(1, 1);
  ExpectCursor(1, 1);
}

TEST_F(MemoryScreenTest, BottomRowEndsTheWindow) {
  EXPECT_EQ(screen_.BottomRow(), 25);
  screen_.SetBottomRow(5);
  EXPECT_EQ(screen_.BottomRow(), 5);
  screen_.PlaceCursor(1, 6);
  ExpectCursor(1, 1);
  // l1 to l4 leave the cursor on row 5, the new bottom. The line ends after l5 and l6 scroll l1
  // and l2 off, which leaves l3 to l6 in rows 1 to 4.
  for (int i = 1; i <= 6; ++i) {
    screen_.Write("l" + std::to_string(i));
    screen_.EndLine();
  }
  EXPECT_EQ(screen_.Transcript(), (std::vector<std::string>{"l1", "l2"}));
  EXPECT_EQ(screen_.RowText(4), "l6");
  EXPECT_EQ(screen_.RowText(6), "") << "nothing is drawn below the bottom row";
  ExpectCursor(1, 5);
}

TEST_F(MemoryScreenTest, BytesAreKeptAsTheyAre) {
  // Each byte takes one cell, whether it is half of a two-byte character or an escape code, so
  // four bytes move the cursor to column 5.
  const std::string text = "\xD6\xD0\x1B\x80";
  screen_.Write(text);
  EXPECT_EQ(screen_.RowText(1), text);
  ExpectCursor(5, 1);
}

TEST_F(MemoryScreenTest, KeyWaitsTakeScriptedKeysAndAreCounted) {
  screen_.PushKey('a');
  screen_.PushKey();
  EXPECT_EQ(screen_.KeysLeft(), 2);
  screen_.WaitForKey();
  EXPECT_EQ(screen_.KeysLeft(), 1);
  screen_.WaitForKey();
  screen_.WaitForKey();  // none left: returns at once
  EXPECT_EQ(screen_.KeysLeft(), 0);
  // The wait that found no key is counted too, so KeyWaits can exceed the number of keys pushed.
  EXPECT_EQ(screen_.KeyWaits(), 3);
  EXPECT_TRUE(screen_.DrawsInPlace());
}

TEST_F(MemoryScreenTest, ObserverSeesTheScreenAfterEachOperation) {
  std::vector<std::string> seen;
  // The observer runs after the operation has taken effect. Moving the cursor counts as an
  // operation, which is why "ab" is seen twice.
  screen_.SetObserver([&seen](const MemoryScreen& s) { seen.push_back(s.RowText(1)); });
  screen_.Write("ab");
  screen_.PlaceCursor(1, 1);
  screen_.Write("X");
  EXPECT_EQ(seen, (std::vector<std::string>{"ab", "ab", "Xb"}));
}

TEST_F(MemoryScreenTest, CellsOutsideTheScreenAreRefused) {
  EXPECT_THROW(screen_.At(0, 1), std::out_of_range);
  EXPECT_THROW(screen_.At(81, 1), std::out_of_range);
  EXPECT_THROW(screen_.At(1, 26), std::out_of_range);
  // The limits follow the size given to the constructor. RawRowText returns the full width with
  // its blanks, where RowText gives an empty string for a blank row.
  EXPECT_EQ(MemoryScreen(40, 10).RawRowText(10), std::string(40, ' '));
}

}  // namespace

}  // namespace kestra
