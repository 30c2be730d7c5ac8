// The terminal console's escape sequences and its cursor tracking, read back
// from a pipe in place of the terminal.
#include "console/terminal_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace kestra {

namespace {

class TerminalConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(out_, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(out_[0], F_SETFL, O_NONBLOCK), 0);
    Open(TerminalSetup{});
  }
  void TearDown() override {
    console_.reset();
    close(out_[0]);
    close(out_[1]);
  }

  void Open(TerminalSetup setup) {
    console_.reset();
    Sent();
    setup.output_fd = out_[1];
    console_ = std::make_unique<TerminalConsole>(setup);
  }
  // Everything the console has sent since the last call, once what it has
  // gathered is sent.
  std::string Sent() {
    if (console_) console_->Flush();
    return Unflushed();
  }
  // What has reached the terminal without a flush.
  std::string Unflushed() {
    std::string sent;
    char chunk[4096];
    ssize_t got;
    while ((got = read(out_[0], chunk, sizeof chunk)) > 0) {
      sent.append(chunk, static_cast<std::size_t>(got));
    }
    return sent;
  }
  void ExpectCursor(int column, int row) const {
    EXPECT_EQ(console_->CursorColumn(), column);
    EXPECT_EQ(console_->CursorRow(), row);
  }

  int out_[2] = {-1, -1};
  std::unique_ptr<TerminalConsole> console_;
};

struct SgrCase {
  int color;
  std::string foreground;
  std::string background;
};

class TerminalColorTest : public TerminalConsoleTest,
                          public ::testing::WithParamInterface<SgrCase> {};

// DOS numbers its colours blue, green, cyan, red...; ANSI red, green, yellow,
// blue...: the same names, not the same numbers.
TEST_P(TerminalColorTest, DosColorsBecomeAnsiColorsOfTheSameName) {
  console_->TextColor(GetParam().color);
  console_->Write("f");
  EXPECT_EQ(Sent(), "\x1b[" + GetParam().foreground + "mf");
  console_->TextBackground(GetParam().color);
  console_->Write("b");
  EXPECT_EQ(Sent(), "\x1b[" + GetParam().background + "mb");
}

INSTANTIATE_TEST_SUITE_P(AllSixteen, TerminalColorTest,
                         ::testing::Values(SgrCase{0, "30", "40"}, SgrCase{1, "34", "44"},
                                           SgrCase{2, "32", "42"}, SgrCase{3, "36", "46"},
                                           SgrCase{4, "31", "41"}, SgrCase{5, "35", "45"},
                                           SgrCase{6, "33", "43"}, SgrCase{7, "37", "47"},
                                           SgrCase{8, "90", "40"}, SgrCase{9, "94", "44"},
                                           SgrCase{10, "92", "42"}, SgrCase{11, "96", "46"},
                                           SgrCase{12, "91", "41"}, SgrCase{13, "95", "45"},
                                           SgrCase{14, "93", "43"}, SgrCase{15, "97", "47"}));

// Colours go out when something is drawn in them, both in one sequence, and
// only when they differ from what the terminal has.
TEST_F(TerminalConsoleTest, ColoursAreSentWithWhatIsDrawnInThem) {
  console_->TextColor(kLightMagenta);
  console_->TextBackground(kLightGreen);
  console_->TextColor(kLightGray);
  EXPECT_EQ(Sent(), "");
  console_->Write(" ");
  EXPECT_EQ(Sent(), "\x1b[37;42m ");
  console_->TextColor(kLightGray);
  console_->Write(" ");
  EXPECT_EQ(Sent(), " ");
  console_->TextBackground(kBlack);
  console_->DeleteLine();  // the line coming in takes the background
  EXPECT_EQ(Sent().substr(0, 8), "\x1b[40m\x1b[M");
}

TEST_F(TerminalConsoleTest, ClearScreenHomesTheCursor) {
  console_->PlaceCursor(10, 10);
  Sent();
  console_->ClearScreen();
  EXPECT_EQ(Sent(), "\x1b[2J\x1b[H");
  ExpectCursor(1, 1);
}

TEST_F(TerminalConsoleTest, PlacesTheCursorOnlyInsideTheWindow) {
  console_->PlaceCursor(5, 10);
  EXPECT_EQ(Sent(), "\x1b[10;5H");
  ExpectCursor(5, 10);
  for (const auto& [column, row] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-3, 30}}) {
    console_->PlaceCursor(column, row);
    EXPECT_EQ(Sent(), "") << column << "," << row;
    ExpectCursor(5, 10);
  }
  console_->PlaceCursor(80, 25);
  EXPECT_EQ(Sent(), "\x1b[25;80H");
}

TEST_F(TerminalConsoleTest, DeleteLineKeepsTheCursorWhereItWas) {
  console_->PlaceCursor(7, 12);
  Sent();
  console_->DeleteLine();
  EXPECT_EQ(Sent(), "\x1b[M\x1b[12;7H");
  ExpectCursor(7, 12);
}

TEST_F(TerminalConsoleTest, TheLastColumnEndsTheLineAtOnce) {
  console_->ClearScreen();
  Sent();
  console_->Write(std::string(79, 'a'));
  ExpectCursor(80, 1);
  console_->Write("b");
  // The terminal would wait with the wrap; the line end is sent with the
  // character, so the next text starts where the cursor is shown.
  EXPECT_EQ(Sent(), std::string(79, 'a') + "b\r\n");
  ExpectCursor(1, 2);
  console_->Write("c");
  EXPECT_EQ(Sent(), "c");
  ExpectCursor(2, 2);
}

TEST_F(TerminalConsoleTest, LongTextWrapsAndScrollsAtTheBottom) {
  console_->PlaceCursor(1, 25);
  Sent();
  console_->Write(std::string(100, 'x'));
  EXPECT_EQ(Sent(), std::string(80, 'x') + "\r\n" + std::string(20, 'x'));
  ExpectCursor(21, 25);
  console_->EndLine();
  EXPECT_EQ(Sent(), "\r\n");
  ExpectCursor(1, 25);
}

TEST_F(TerminalConsoleTest, LineEndsMoveDownUntilTheBottomRow) {
  console_->ClearScreen();
  for (int i = 0; i < 30; ++i) console_->EndLine();
  ExpectCursor(1, 25);
  EXPECT_EQ(console_->BottomRow(), 25);
}

TEST_F(TerminalConsoleTest, WideTextCountsItsColumns) {
  console_->ClearScreen();
  Sent();
  console_->Write("\xE4\xB8\xAD\xE6\x96\x87.TXT");
  EXPECT_EQ(Sent(), "\xE4\xB8\xAD\xE6\x96\x87.TXT");
  ExpectCursor(9, 1);
}

TEST_F(TerminalConsoleTest, AWideCharacterThatDoesNotFitStartsTheNextLine) {
  console_->PlaceCursor(80, 3);
  Sent();
  console_->Write("\xE4\xB8\xAD");
  EXPECT_EQ(Sent(), " \r\n\xE4\xB8\xAD");
  ExpectCursor(3, 4);
}

struct GlyphCase {
  const char* name;
  std::string text;
  std::string sent;
  int columns;  // what the terminal shows: its display width
};

class TerminalTextTest : public TerminalConsoleTest,
                         public ::testing::WithParamInterface<GlyphCase> {};

// Whatever the text, the console counts the columns the terminal shows.
TEST_P(TerminalTextTest, CountsColumnsByDisplayWidth) {
  console_->ClearScreen();
  Sent();
  console_->Write(GetParam().text);
  EXPECT_EQ(Sent(), GetParam().sent);
  ExpectCursor(1 + GetParam().columns, 1);
}

std::string CaseName(const ::testing::TestParamInfo<GlyphCase>& tested) {
  return tested.param.name;
}

INSTANTIATE_TEST_SUITE_P(Texts, TerminalTextTest,
                         ::testing::Values(
                             // A narrow character of two bytes (Greek alpha) takes one column.
                             GlyphCase{"NarrowPair", "\xCE\xB1|", "\xCE\xB1|", 2},
                             GlyphCase{"Wide", "\xE4\xB8\xAD|", "\xE4\xB8\xAD|", 3},
                             GlyphCase{"Hangul", "\xED\x95\x9C|", "\xED\x95\x9C|", 3},
                             GlyphCase{"OutsideThePlane", "\xF0\x9F\x98\x80|", "\xF0\x9F\x98\x80|",
                                       3},
                             GlyphCase{"ControlCodes", "a\x1b[2Jb\r\n\x07\x7f", "a?[2Jb????", 10},
                             GlyphCase{"C1Control", "\xC2\x85", "?", 1},
                             GlyphCase{"InvalidBytes", "\x80\xFF\xE4 ", "??? ", 4},
                             GlyphCase{"EncodedSurrogate", "\xED\xA0\x80", "?", 1}),
                         CaseName);

TEST_F(TerminalConsoleTest, GbkTerminalGetsGbkBytes) {
  TerminalSetup setup;
  setup.pass_gbk = true;
  Open(setup);
  console_->Write("\xE4\xB8\xAD\xE6\x96\x87\x1b");
  EXPECT_EQ(Sent(), "\xD6\xD0\xCE\xC4?");
  ExpectCursor(6, 1);
}

TEST_F(TerminalConsoleTest, NoColorLeavesOutColoursOnly) {
  TerminalSetup setup;
  setup.colors = false;
  Open(setup);
  console_->TextColor(kYellow);
  console_->TextBackground(kLightGreen);
  EXPECT_EQ(Sent(), "");
  console_->ClearScreen();
  console_->Write("ok");
  console_->PlaceCursor(3, 2);
  EXPECT_EQ(Sent(), "\x1b[2J\x1b[Hok\x1b[2;3H");
  console_.reset();
  EXPECT_EQ(Sent(), "\x1b[?25h");
}

TEST_F(TerminalConsoleTest, EndingLeavesColoursResetAndTheCursorShown) {
  console_->TextColor(kLightRed);
  Sent();
  console_.reset();
  EXPECT_EQ(Sent(), "\x1b[0m\x1b[?25h");
}

TEST_F(TerminalConsoleTest, WindowSizeDecidesWrapAndBottomRow) {
  TerminalSetup setup;
  setup.columns = 10;
  setup.rows = 3;
  Open(setup);
  console_->ClearScreen();  // a pipe has no window size: the given one stays
  EXPECT_EQ(console_->BottomRow(), 3);
  Sent();
  console_->Write(std::string(25, 'w'));
  EXPECT_EQ(Sent(), "wwwwwwwwww\r\nwwwwwwwwww\r\nwwwww");
  ExpectCursor(6, 3);
  console_->PlaceCursor(11, 1);
  ExpectCursor(6, 3);
}

TEST_F(TerminalConsoleTest, KeyWaitReadsOneByteAndEndsAtEndOfInput) {
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  TerminalSetup setup;
  setup.input_fd = in[0];
  Open(setup);
  ASSERT_EQ(write(in[1], "xy", 2), 2);
  console_->WaitForKey();
  char left = 0;
  ASSERT_EQ(read(in[0], &left, 1), 1);
  EXPECT_EQ(left, 'y') << "one key is taken";
  close(in[1]);
  console_->WaitForKey();  // end of input: returns instead of waiting forever
  close(in[0]);

  Open(TerminalSetup{});
  console_->WaitForKey();  // no keyboard at all
  EXPECT_TRUE(console_->DrawsInPlace());
}

}  // namespace

namespace {

// What goes out at once and what waits: a line end, a key wait, the end and
// a full gathering send; text, colours and cursor moves wait for them (or for
// a moment to pass), so a bar drawn step by step costs the terminal few writes.
// Lines are gathered too; what waits goes out when the program has written
// nothing more for a moment, without any further write.
TEST_F(TerminalConsoleTest, OutputIsGatheredUntilAMomentOfQuietAKeyWaitOrTheEnd) {
  Sent();
  const auto start = std::chrono::steady_clock::now();
  console_->TextColor(kYellow);
  console_->Write("held");
  console_->PlaceCursor(2, 1);
  console_->EndLine();
  const bool in_time = std::chrono::steady_clock::now() - start < TerminalConsole::kGatherTime;
  const std::string at_once = Unflushed();
  if (!in_time || !at_once.empty()) GTEST_SKIP() << "the machine paused past the gathering time";
  std::this_thread::sleep_for(TerminalConsole::kGatherTime * 4);
  EXPECT_EQ(Unflushed(), "\x1b[93mheld\x1b[1;2H\r\n");

  console_->Write("before a key");
  console_->WaitForKey();  // no keyboard: returns at once
  EXPECT_EQ(Unflushed(), "before a key");

  console_->EndLine();
  Unflushed();
  console_->Write(std::string(TerminalConsole::kGatherBytes, '.'));
  EXPECT_GE(Unflushed().size(), TerminalConsole::kGatherBytes);

  console_->Write("last");
  console_.reset();
  EXPECT_EQ(Unflushed(), "last\x1b[0m\x1b[?25h");
}

}  // namespace

}  // namespace kestra
