// The progress bar as it stands on the screen after each step.
#include "console/progress_bar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console/stream_console.h"
#include "tests/support/bar_cells.h"
#include "tests/support/memory_screen.h"

namespace kestra {

namespace {

constexpr int kBarRow = 5;

class ProgressBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallConsole(&screen_);
    for (int row = 1; row < kBarRow; ++row) WriteLine("line " + std::to_string(row));
  }
  void TearDown() override { InstallConsole(nullptr); }

  void ExpectBar(int row, int width, const std::string& percentage, int frame_background = 0) {
    ExpectBarCells(RowCells(screen_, row), width, percentage, frame_background);
  }
  // After every step: light grey on black again.
  void ExpectColorsBack() const {
    EXPECT_EQ(screen_.Foreground(), kLightGray);
    EXPECT_EQ(screen_.Background(), kBlack);
  }

  MemoryScreen screen_;
  ProgressBar bar_;
};

TEST_F(ProgressBarTest, OpenDrawsTheFrameFromColumnTwo) {
  bar_.Open();
  ExpectBar(kBarRow, 0, "");
  EXPECT_EQ(screen_.RowText(kBarRow), " |" + std::string(74, '-') + "|");
  EXPECT_EQ(screen_.CursorColumn(), 78);
  EXPECT_EQ(screen_.CursorRow(), kBarRow);
  ExpectColorsBack();
}

TEST_F(ProgressBarTest, FrameTakesTheCurrentBackground) {
  TextBackground(1);
  bar_.Open();
  EXPECT_EQ(screen_.At(2, kBarRow).background, 1);
  EXPECT_EQ(screen_.At(40, kBarRow).background, 1);
  // A first step without any fill still puts the percentage on black.
  bar_.Show(0.001);
  ExpectBar(kBarRow, 0, "0%", 1);
  ExpectColorsBack();
  bar_.Show(0.25);
  ExpectBar(kBarRow, 18, "25%", 1);
}

struct StepCase {
  double fraction;
  int width;
  std::string percentage;
};

class ProgressBarStepTest : public ProgressBarTest,
                            public ::testing::WithParamInterface<StepCase> {};

TEST_P(ProgressBarStepTest, ShowsRoundedFillAndPercentage) {
  bar_.Open();
  bar_.Show(GetParam().fraction);
  ExpectBar(kBarRow, GetParam().width, GetParam().percentage);
  ExpectColorsBack();
}

// Halves go to the even neighbour: 9.25 -> 9 and 12.5 -> 12, 18.5 -> 18,
// 37.5 -> 38, 55.5 -> 56, 62.5 -> 62.
INSTANTIATE_TEST_SUITE_P(Fractions, ProgressBarStepTest,
                         ::testing::Values(StepCase{0.5, 37, "50%"}, StepCase{0.125, 9, "12%"},
                                           StepCase{512.0 / 1000, 38, "51%"},
                                           StepCase{0.25, 18, "25%"}, StepCase{0.375, 28, "38%"},
                                           StepCase{0.625, 46, "62%"}, StepCase{0.75, 56, "75%"},
                                           StepCase{0, 0, "0%"}, StepCase{1, 74, "100%"},
                                           // Beyond the range: the nearest end of the bar.
                                           StepCase{1.5, 74, "100%"}, StepCase{-0.25, 0, "0%"}));

TEST_F(ProgressBarTest, EachStepRedrawsTheFillAndThePercentageOverIt) {
  bar_.Open();
  // The percentage sits inside the fill from 0.5 on; each step draws it again,
  // also where the fill stays as it was.
  for (const StepCase& step :
       {StepCase{0.125, 9, "12%"}, StepCase{0.5, 37, "50%"}, StepCase{0.506, 37, "51%"},
        StepCase{0.506, 37, "51%"}, StepCase{0.6, 44, "60%"}, StepCase{0.99, 73, "99%"}}) {
    bar_.Show(step.fraction);
    SCOPED_TRACE(step.percentage);
    ExpectBar(kBarRow, step.width, step.percentage);
    ExpectColorsBack();
  }
  bar_.Full();
  ExpectBar(kBarRow, 74, "100%");
  ExpectColorsBack();
}

TEST_F(ProgressBarTest, CloseTakesTheRowAwayAndTheRowsBelowMoveUp) {
  PlaceCursor(1, kBarRow + 1);
  Write("below one");
  PlaceCursor(1, kBarRow + 2);
  Write("below two");
  PlaceCursor(1, kBarRow);
  bar_.Open();
  bar_.Show(0.5);
  bar_.Close();
  EXPECT_EQ(screen_.RowText(kBarRow - 1), "line 4");
  EXPECT_EQ(screen_.RowText(kBarRow), "below one");
  EXPECT_EQ(screen_.RowText(kBarRow + 1), "below two");
  EXPECT_EQ(screen_.RowText(kBarRow + 2), "");
  EXPECT_EQ(screen_.CursorColumn(), 1);
  EXPECT_EQ(screen_.CursorRow(), kBarRow);
}

TEST_F(ProgressBarTest, EmptyFileOpensAndClosesWithoutATrace) {
  bar_.Open();
  bar_.Close();
  EXPECT_EQ(screen_.AllLines(), (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4"}));
  EXPECT_EQ(screen_.CursorRow(), kBarRow);
}

TEST_F(ProgressBarTest, OnTheBottomRowNothingScrolls) {
  PlaceCursor(1, 25);
  bar_.Open();
  EXPECT_EQ(screen_.At(77, 25).character, '|');
  EXPECT_EQ(screen_.CursorRow(), 25);
  bar_.Show(0.5);
  bar_.Full();
  ExpectBar(25, 74, "100%");
  EXPECT_TRUE(screen_.Transcript().empty());
  EXPECT_EQ(screen_.RowText(1), "line 1");
  bar_.Close();
  EXPECT_EQ(screen_.RowText(25), "");
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(screen_.At(column, 25).background, kBlack) << column;
  }
  EXPECT_EQ(screen_.RowText(1), "line 1");
  EXPECT_EQ(screen_.CursorColumn(), 1);
  EXPECT_EQ(screen_.CursorRow(), 25);
}

struct NarrowCase {
  int columns;
  std::string full;  // the bar's row when full
};

class NarrowWindowTest : public ::testing::TestWithParam<NarrowCase> {};

// In a window narrower than 80 columns the bar shrinks with it, so it never
// wraps; too narrow for "100%", there is none.
TEST_P(NarrowWindowTest, BarFitsAndLeavesNothingBehind) {
  MemoryScreen screen(GetParam().columns, 25);
  InstallConsole(&screen);
  WriteLine("FILE.TXT");
  ProgressBar bar;
  bar.Open();
  bar.Show(0.5);
  bar.Full();
  EXPECT_EQ(screen.RowText(2), GetParam().full);
  EXPECT_EQ(screen.CursorRow(), 2) << "the bar wrapped";
  bar.Close();
  EXPECT_EQ(screen.RowText(2), "");
  EXPECT_EQ(screen.RowText(3), "");
  EXPECT_EQ(screen.CursorRow(), 2);
  InstallConsole(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowWindowTest,
                         ::testing::Values(NarrowCase{80, " |" + std::string(35, ' ') + "100%" +
                                                              std::string(35, ' ') + "|"},
                                           NarrowCase{40, " |" + std::string(15, ' ') + "100%" +
                                                              std::string(15, ' ') + "|"},
                                           NarrowCase{12, " | 100% |"}, NarrowCase{11, ""}),
                         [](const ::testing::TestParamInfo<NarrowCase>& param_info) {
                           return std::to_string(param_info.param.columns) + "_columns";
                         });

TEST(ProgressBarOnAStreamTest, DrawsNothingAtAll) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    StreamConsole stream(file);
    InstallConsole(&stream);
    WriteLine("FILE.TXT");
    ProgressBar bar;
    bar.Open();
    bar.Show(0.5);
    bar.Full();
    bar.Close();
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 2);
  }
  std::string written(64, '\0');
  written.resize(static_cast<std::size_t>(pread(fileno(file), written.data(), 64, 0)));
  EXPECT_EQ(written, "FILE.TXT\n");
  std::fclose(file);
}

}  // namespace

}  // namespace kestra
