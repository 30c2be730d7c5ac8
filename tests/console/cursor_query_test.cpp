// The terminal's cursor-position report, read back, and the question asked of
// a real pseudo-terminal that never answers.
#include "console/cursor_query.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>

namespace kestra {

namespace {

TEST(CursorQueryTest, ReportsAreReadAndAnythingElseRefused) {
  const struct {
    const char* reply;
    int row;  // 0: refused
    int column;
  } cases[] = {
      {"\x1b[12;1R", 12, 1},   {"\x1b[1;80R", 1, 80}, {"typed\x1b[3;5R", 3, 5},
      {"\x1b[0;1R", 0, 0},     {"\x1b[12R", 0, 0},    {"\x1b[12;R", 0, 0},
      {"\x1b[99999;1R", 0, 0}, {"12;1R", 0, 0},       {"\x1b[4;4", 0, 0},
  };
  for (const auto& c : cases) {
    const std::optional<CursorPosition> at = ParseCursorReport(c.reply);
    if (c.row == 0) {
      EXPECT_FALSE(at) << c.reply + 1;
      continue;
    }
    ASSERT_TRUE(at) << c.reply + 1;
    EXPECT_EQ(at->row, c.row);
    EXPECT_EQ(at->column, c.column);
  }
}

// A terminal that gives no answer: none after the timeout, and the question
// was asked on the output.
TEST(CursorQueryTest, SilentTerminalGivesNoneAndItsModeBack) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  EXPECT_FALSE(QueryCursorPosition(slave, slave, std::chrono::milliseconds(50)));
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  char asked[8] = {};
  EXPECT_EQ(read(master, asked, sizeof asked), 4);
  EXPECT_EQ(std::string(asked, 4), "\x1b[6n");
  close(master);
  close(slave);
}

// A terminal that answers: its position.
TEST(CursorQueryTest, AnsweringTerminalGivesItsPosition) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(write(master, "\x1b[7;3R", 6), 6);  // already waiting when asked
  const std::optional<CursorPosition> at =
      QueryCursorPosition(slave, slave, std::chrono::milliseconds(2000));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->row, 7);
  EXPECT_EQ(at->column, 3);
  close(master);
  close(slave);
}

}  // namespace

}  // namespace kestra
