// The installed console and the operations on top of it.
#include "console/console.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "tests/support/memory_screen.h"

namespace kestra {

namespace {

// Installs a MemoryScreen, calls the free functions that act on the installed console, and reads
// the result back from the screen. Which console is installed is state shared by the whole
// program, so each test ends with InstallConsole(nullptr), and the next one starts from the plain
// stdout stream.
TEST(ActiveConsoleTest, IsThePlainStdoutStreamUntilOneIsInstalled) {
  InstallConsole(nullptr);
  EXPECT_FALSE(ConsoleDrawsInPlace());
  EXPECT_EQ(BottomRow(), INT_MAX);

  MemoryScreen screen;
  InstallConsole(&screen);
  Write("on screen");
  EXPECT_EQ(screen.RowText(1), "on screen");
  EXPECT_TRUE(ConsoleDrawsInPlace());
  InstallConsole(nullptr);
  EXPECT_FALSE(ConsoleDrawsInPlace());
}

TEST(ActiveConsoleTest, ADestroyedConsoleIsNoLongerUsed) {
  auto screen = std::make_unique<MemoryScreen>();
  InstallConsole(screen.get());
  screen.reset();
  EXPECT_FALSE(ConsoleDrawsInPlace()) << "back on the stdout stream";

  // Destroying a console may uninstall it only if it is the installed one; a short-lived second
  // screen must leave this one in use.
  MemoryScreen kept;
  InstallConsole(&kept);
  { MemoryScreen other; }
  EXPECT_EQ(&ActiveConsole(), &kept) << "destroying another console changes nothing";
  InstallConsole(nullptr);
}

TEST(ConsoleOperationsTest, NormVideoIsLightGrayOnBlack) {
  MemoryScreen screen;
  InstallConsole(&screen);
  TextColor(kYellow);
  TextBackground(kLightGreen);
  NormVideo();
  EXPECT_EQ(screen.Foreground(), kLightGray);
  EXPECT_EQ(screen.Background(), kBlack);
  WriteLine("line");
  EXPECT_EQ(screen.CursorRow(), 2);
  EXPECT_EQ(screen.CursorColumn(), 1);
  InstallConsole(nullptr);
}

struct NumberCase {
  long value;
  int width;
  std::string shown;
};

class WriteNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(WriteNumberTest, RightAlignsInItsField) {
  MemoryScreen screen;
  InstallConsole(&screen);
  WriteNumber(GetParam().value, GetParam().width);
  // One cell more than the number is compared, so a stray character after it would show.
  EXPECT_EQ(screen.RawRowText(1).substr(0, GetParam().shown.size() + 1), GetParam().shown + " ");
  EXPECT_EQ(screen.CursorColumn(), static_cast<int>(GetParam().shown.size()) + 1);
  InstallConsole(nullptr);
}

// The width is a minimum: ten digits in a field of 9 are written whole, and the minus sign counts,
// so -5 in 3 gets one space.
INSTANTIATE_TEST_SUITE_P(
    Widths, WriteNumberTest,
    ::testing::Values(NumberCase{1234, 9, "     1234"}, NumberCase{0, 9, "        0"},
                      NumberCase{1474560, 9, "  1474560"}, NumberCase{1234567890, 9, "1234567890"},
                      NumberCase{50, 0, "50"}, NumberCase{7, 1, "7"}, NumberCase{-5, 3, " -5"}));

}  // namespace

}  // namespace kestra
