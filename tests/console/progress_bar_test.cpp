// The progress bar as it stands on the screen after each step.
#include "console/progress_bar.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "console/stream_console.h"
#include "tests/support/bar_cells.h"
#include "tests/support/memory_screen.h"

namespace kestra {

namespace {

// Runs ProgressBar through Open, Show, Full and Close on an installed console and compares the
// bar's row, cell by cell, with what should stand there. The bar draws on the row the cursor is on
// when it opens, so the fixtures write lines above it first, which leaves the cursor on this row.
// Narrow windows and a plain stream are tried on consoles of their own. For paced drawing, the
// same calls go to two bars on two screens, with the installed console switched before each call.
constexpr int kBarRow = 5;

class ProgressBarTest : public ::testing::Test {
 protected:
  // The screen has to be installed before the lines are written, since WriteLine goes to the
  // installed console. Four lines leave the cursor at column 1 of row 5.
  void SetUp() override {
    InstallConsole(&screen_);
    for (int row = 1; row < kBarRow; ++row) WriteLine("line " + std::to_string(row));
  }
  void TearDown() override { InstallConsole(nullptr); }

  // The width counts filled cells out of 74. The percentage is empty while just the frame stands,
  // and frame_background is the colour the frame was opened on.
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
  // Column 1 stays blank, the end marks are in columns 2 and 77, and the 74 dashes between them
  // are the cells the fill can take. The cursor stops right after the frame, in column 78.
  EXPECT_EQ(screen_.RowText(kBarRow), " |" + std::string(74, '-') + "|");
  EXPECT_EQ(screen_.CursorColumn(), 78);
  EXPECT_EQ(screen_.CursorRow(), kBarRow);
  ExpectColorsBack();
}

TEST_F(ProgressBarTest, FrameTakesTheCurrentBackground) {
  // Set before Open, which reads it and then puts the console back to black. Later steps still
  // expect 1 around the fill, so the bar has to remember the background it opened on.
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

// Fill and percentage are each rounded from the fraction, not one from the other: 0.512 gives
// 37.888, so 38 cells, and 51.2, so 51%.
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

// Going from 0.5 to 0.506 changes the text but not the fill: 37 and 37.444 both round to 37 cells,
// while 50.6 becomes 51%. A bar that redrew just the newly filled cells would keep the old text.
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
  // Full completes the bar without a Show(1) before it: the last cell, from 73 to 74, and the
  // change to 100% are both its work.
  bar_.Full();
  ExpectBar(kBarRow, 74, "100%");
  ExpectColorsBack();
}

TEST_F(ProgressBarTest, CloseTakesTheRowAwayAndTheRowsBelowMoveUp) {
  PlaceCursor(1, kBarRow + 1);
  Write("below one");
  PlaceCursor(1, kBarRow + 2);
  Write("below two");
  // Back to column 1 of the bar's row, because writing the lines below has moved the cursor and
  // Open draws where it finds it.
  PlaceCursor(1, kBarRow);
  bar_.Open();
  bar_.Show(0.5);
  // Close deletes the row instead of blanking it, so "below one" moves up into the bar's place and
  // the cursor waits there at column 1 for the next output.
  bar_.Close();
  EXPECT_EQ(screen_.RowText(kBarRow - 1), "line 4");
  EXPECT_EQ(screen_.RowText(kBarRow), "below one");
  EXPECT_EQ(screen_.RowText(kBarRow + 1), "below two");
  EXPECT_EQ(screen_.RowText(kBarRow + 2), "");
  EXPECT_EQ(screen_.CursorColumn(), 1);
  EXPECT_EQ(screen_.CursorRow(), kBarRow);
}

// With no Show between them, Close has just the frame to remove. The next line of output then
// starts on the row where the bar stood.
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
  // The row that comes in when the bar's row is deleted takes the current background, so the bar's
  // colours must be reset by then or a coloured stripe would stay.
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(screen_.At(column, 25).background, kBlack) << column;
  }
  EXPECT_EQ(screen_.RowText(1), "line 1");
  EXPECT_EQ(screen_.CursorColumn(), 1);
  EXPECT_EQ(screen_.CursorRow(), 25);
}

// The room between the end marks is the window's width less 6: 74 cells at 80 columns, 34 at 40,
// and 6 at 12, which holds "100%" with one blank on each side. At 11 columns nothing is drawn, so
// the expected row is empty.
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
  // The file name takes row 1, so the bar belongs on row 2 and row 3 is where a wrapped piece
  // would land.
  WriteLine("FILE.TXT");
  ProgressBar bar;
  bar.Open();
  bar.Show(0.5);
  bar.Full();
  EXPECT_EQ(screen.RowText(2), GetParam().full);
  EXPECT_EQ(screen.CursorRow(), 2) << "the bar wrapped";
  bar.Close();
  // Close removes a single row. Had the bar wrapped, part of it would still be found on row 2 or
  // 3.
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
                           // The text becomes part of the test's name, so it has to be unique and
                           // made of letters, digits and underscores, as in 80_columns.
                           return std::to_string(param_info.param.columns) + "_columns";
                         });

TEST(ProgressBarOnAStreamTest, DrawsNothingAtAll) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    // The console gathers its output, so it lives in a block of its own: it is gone before the
    // file is read, and the file stays open longer than the console that writes to it.
    StreamConsole stream(file);
    InstallConsole(&stream);
    WriteLine("FILE.TXT");
    ProgressBar bar;
    bar.Open();
    bar.Show(0.5);
    bar.Full();
    bar.Close();
    // The position WriteLine left, column 1 of row 2: the bar's calls have not moved the cursor
    // the stream keeps count of either.
    EXPECT_EQ(CursorColumn(), 1);
    EXPECT_EQ(CursorRow(), 2);
  }
  // pread reads the file itself from offset 0, whatever the stream's own position is. The buffer
  // is larger than the 9 bytes expected, so additional output would show in the comparison.
  std::string written(64, '\0');
  written.resize(static_cast<std::size_t>(pread(fileno(file), written.data(), 64, 0)));
  EXPECT_EQ(written, "FILE.TXT\n");
  std::fclose(file);
}

// On a console that limits redraws (a terminal) the bar draws at the pace:
// the same calls go to such a screen and to one that draws every step, and
// whatever the paced bar draws must be what the other shows at that moment,
// its screen after the last call the same.

enum class BarCall { kOpen, kShow, kFull, kClose, kBlueBackground };

// The fraction matters to kShow alone. The time is a point on the test's clock, not a delay after
// the call before.
struct TimedCall {
  BarCall call;
  double fraction = 0;
  int at_ms = 0;  // on the pace's clock
};

struct PaceCase {
  std::string name;
  std::vector<TimedCall> calls;
  // What the paced bar's row shows after each call that changed it: "frame",
  // or the percentage.
  std::vector<std::string> drawn;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in place of its
// raw bytes.
void PrintTo(const PaceCase& pace_case, std::ostream* out) {
  *out << pace_case.name;
}

// Every row: its characters, then each cell's colours.
std::string Dump(const MemoryScreen& screen) {
  std::string text;
  for (int row = 1; row <= screen.Rows(); ++row) {
    text += screen.RawRowText(row) + "\n";
    for (const ScreenCell& cell : RowCells(screen, row)) {
      // Two characters for each cell: light gray on black, 7 and 0, becomes "h0". With foregrounds
      // up to 15 and backgrounds up to 7, both stay single characters.
      text += static_cast<char>('a' + cell.foreground);
      text += static_cast<char>('0' + cell.background);
    }
    text += "\n";
  }
  // The cursor and the current colours belong to the comparison, because later output depends on
  // them even when the cells are equal.
  return text + "cursor " + std::to_string(screen.CursorColumn()) + "," +
         std::to_string(screen.CursorRow()) + " colours " + std::to_string(screen.Foreground()) +
         "/" + std::to_string(screen.Background());
}

// Names what a row shows. From "|  50%", the percent sign is at 5 and the last character before it
// that is no digit at 2, so the text runs from 3 to 5: "50%". A row with an end mark but no
// percent sign is a bare frame, and one with neither gives an empty string.
std::string Label(const std::string& row) {
  const std::size_t percent = row.find('%');
  if (percent == std::string::npos) return row.find('|') == std::string::npos ? "" : "frame";
  const std::size_t digits = row.find_last_not_of("0123456789", percent - 1) + 1;
  return row.substr(digits, percent + 1 - digits);
}

// Both screens begin with the same lines and the cursor on the same row, so any later difference
// comes from the pacing. Just one of them is set to limit redraws.
class PacedProgressBarTest : public ::testing::TestWithParam<PaceCase> {
 protected:
  void SetUp() override {
    paced_screen_.SetLimitsRedraws(true);
    for (MemoryScreen* screen : {&every_step_screen_, &paced_screen_}) {
      InstallConsole(screen);
      for (int row = 1; row < kBarRow; ++row) WriteLine("line " + std::to_string(row));
    }
  }
  void TearDown() override { InstallConsole(nullptr); }

  // Every call acts on the installed console, and kBlueBackground does not touch the bar at all,
  // so the caller must install the bar's own screen first.
  static void Call(ProgressBar& bar, const TimedCall& timed) {
    switch (timed.call) {
      case BarCall::kOpen:
        bar.Open();
        break;
      case BarCall::kShow:
        bar.Show(timed.fraction);
        break;
      case BarCall::kFull:
        bar.Full();
        break;
      case BarCall::kClose:
        bar.Close();
        break;
      case BarCall::kBlueBackground:
        TextBackground(1);
        break;
    }
  }

  // Time stands still unless a test sets it, so no case depends on the machine's speed. The order
  // of these members matters: the pace reads now_ through its function, and paced_bar_ is built
  // with the pace, so each must be declared after what it uses.
  RedrawPace::Clock::time_point now_{};
  RedrawPace pace_{[this] { return now_; }};
  MemoryScreen every_step_screen_;
  MemoryScreen paced_screen_;
  ProgressBar every_step_bar_;
  ProgressBar paced_bar_{pace_};
};

TEST_P(PacedProgressBarTest, DrawsWhatEveryStepWouldShowAndEndsTheSame) {
  std::vector<std::string> drawn;
  for (const TimedCall& timed : GetParam().calls) {
    // The unpaced bar goes first: its screen then already shows the state that the paced one must
    // match if it draws on this call.
    InstallConsole(&every_step_screen_);
    Call(every_step_bar_, timed);
    InstallConsole(&paced_screen_);
    // Set before the call, since the pace reads the clock while the bar decides whether to draw.
    now_ = RedrawPace::Clock::time_point(std::chrono::milliseconds(timed.at_ms));
    const std::string before = paced_screen_.RawRowText(kBarRow);
    Call(paced_bar_, timed);
    const std::string row = paced_screen_.RawRowText(kBarRow);
    // An unchanged row means the step was left out, and the two screens may differ until the next
    // drawing. Close is passed over because taking the row away is not a drawing; its effect is
    // covered by the comparison at the end.
    if (timed.call == BarCall::kClose || row == before) continue;
    drawn.push_back(Label(row));
    SCOPED_TRACE("drawing " + std::to_string(drawn.size()));
    EXPECT_EQ(paced_screen_.RawRowText(kBarRow), every_step_screen_.RawRowText(kBarRow));
    // The row's text holds no colours, and much of the fill differs from blank cells by colour
    // alone.
    for (int column = 1; column <= 80; ++column) {
      EXPECT_EQ(paced_screen_.At(column, kBarRow).foreground,
                every_step_screen_.At(column, kBarRow).foreground)
          << column;
      EXPECT_EQ(paced_screen_.At(column, kBarRow).background,
                every_step_screen_.At(column, kBarRow).background)
          << column;
    }
  }
  // The list tells which steps were drawn, which the comparisons in the loop cannot: a bar that
  // drew every step would pass those as well.
  EXPECT_EQ(drawn, GetParam().drawn);
  EXPECT_EQ(Dump(paced_screen_), Dump(every_step_screen_));
}

// Evenly spaced fractions with both ends included, all at one time: from 0.1 to 0.9 in 9 steps
// gives 0.1, 0.2 and so on. The divisor is kept at 1 or more, so a single step gives the starting
// fraction instead of a division by zero.
std::vector<TimedCall> Steps(double from, double to, int count, int at_ms) {
  std::vector<TimedCall> calls;
  calls.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    calls.push_back({BarCall::kShow, from + (to - from) * i / std::max(count - 1, 1), at_ms});
  return calls;
}

// Keeps the order of the parts; the calls are not sorted by time.
std::vector<TimedCall> Joined(std::initializer_list<std::vector<TimedCall>> parts) {
  std::vector<TimedCall> calls;
  for (const std::vector<TimedCall>& part : parts)
    calls.insert(calls.end(), part.begin(), part.end());
  return calls;
}

constexpr TimedCall kOpenAt0{BarCall::kOpen};
constexpr TimedCall kCloseAt0{BarCall::kClose};

// Steps meant to be left out come at most 20 ms after the last drawing, and steps meant to be due
// come 34 ms or more after it, so the cases hold for any interval between the two. A full bar is
// exempt: in one case 100% is drawn 1 ms after 60%.
std::vector<PaceCase> PaceCases() {
  // A whole bar at 0 ms, used to start the pace: its full state is drawn at 0, so a bar opened at
  // 1 or 5 ms is too early to draw its frame.
  const std::vector<TimedCall> one_bar{kOpenAt0, {BarCall::kFull}, kCloseAt0};
  return {
      {"BurstShowsItsFirstAndLastState",
       Joined({{kOpenAt0}, Steps(0.01, 0.99, 99, 0), {{BarCall::kShow, 1.0}, kCloseAt0}}),
       {"frame", "100%"}},
      {"FullAlwaysDraws",
       Joined({{kOpenAt0}, Steps(0.1, 0.9, 9, 1), {{BarCall::kFull, 0, 1}, kCloseAt0}}),
       {"frame", "100%"}},
      // An interval after the last drawing, the next step is drawn.
      {"StepsBetweenDrawingsAreLeftOut",
       {kOpenAt0,
        {BarCall::kShow, 0.25, 10},
        {BarCall::kShow, 0.5, 40},
        {BarCall::kShow, 0.6, 50},
        {BarCall::kShow, 0.75, 80},
        {BarCall::kShow, 0.9, 100},
        {BarCall::kClose, 0, 100}},
       {"frame", "50%", "75%"}},
      // The repeated 50% would be due, but draws nothing and does not count:
      // 51% still is.
      {"AStepThatChangesNothingIsNotDrawn",
       {kOpenAt0,
        {BarCall::kShow, 0.5, 40},
        {BarCall::kShow, 0.5, 74},
        {BarCall::kShow, 0.51, 75},
        {BarCall::kClose, 0, 75}},
       {"frame", "50%", "51%"}},
      // The pace goes on from one bar to the next: the second frame waits for
      // the first fill drawn, which brings it on the background it opened on.
      {"AWaitingFrameComesWithTheFirstFill",
       Joined({one_bar,
               {{BarCall::kBlueBackground},
                {BarCall::kOpen, 0, 5},
                {BarCall::kShow, 0.3, 10},
                {BarCall::kShow, 0.6, 40},
                {BarCall::kShow, 1.0, 41},
                {BarCall::kClose, 0, 41}}}),
       {"frame", "100%", "60%", "100%"}},
      // Never drawn, it still leaves the colours a drawn one would.
      {"ABarNeverDrawnLeavesNoTrace",
       Joined({one_bar,
               {{BarCall::kBlueBackground}, {BarCall::kOpen, 0, 1}},
               Steps(0.1, 0.5, 5, 2),
               {{BarCall::kClose, 0, 3}}}),
       {"frame", "100%"}},
      {"AnEmptyFileNeverDrawn",
       Joined({one_bar,
               {{BarCall::kBlueBackground}, {BarCall::kOpen, 0, 1}, {BarCall::kClose, 0, 1}}}),
       {"frame", "100%"}},
  };
}

INSTANTIATE_TEST_SUITE_P(Calls, PacedProgressBarTest, ::testing::ValuesIn(PaceCases()),
                         [](const ::testing::TestParamInfo<PaceCase>& param_info) {
                           // The case names are plain letters and all different, so they can serve
                           // as test names unchanged.
                           return param_info.param.name;
                         });

}  // namespace

}  // namespace kestra
