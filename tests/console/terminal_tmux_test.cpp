// The terminal console in a real terminal: tmux runs each console script in
// an 80x25 window, and the screen it shows, read back with its colours, must
// be the in-memory screen's after the same script, cell for cell, with the
// cursor in the same place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "tests/console/console_script.h"
#include "tests/support/memory_screen.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// One cell as tmux shows it, colours as DOS numbers.
struct ShownCell {
  std::string text = " ";
  int foreground = kLightGray;
  int background = kBlack;
};

// tmux leaves out the cells at the end of a row that nothing was written to
// (also when they were cleared in a colour); their colours cannot be read.
using ShownRow = std::vector<ShownCell>;

// DOS colour of ANSI colour a (0-7).
constexpr int kDosColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void ApplySgr(const std::string& parameters, ShownCell& attributes) {
  std::size_t start = 0;
  while (start <= parameters.size()) {
    const std::size_t end = std::min(parameters.find(';', start), parameters.size());
    const int code = end > start ? std::stoi(parameters.substr(start, end - start)) : 0;
    if (code == 0) {
      attributes.foreground = kLightGray;
      attributes.background = kBlack;
    } else if (code >= 30 && code <= 37) {
      attributes.foreground = kDosColor[code - 30];
    } else if (code >= 90 && code <= 97) {
      attributes.foreground = kDosColor[code - 90] + 8;
    } else if (code == 39) {
      attributes.foreground = kLightGray;
    } else if (code >= 40 && code <= 47) {
      attributes.background = kDosColor[code - 40];
    } else if (code == 49) {
      attributes.background = kBlack;
    }
    start = end + 1;
  }
}

// The rows of `capture-pane -p -e`: its SGR sequences carry over from row to
// row; a CJK character takes two cells.
std::vector<ShownRow> ParseCapture(const std::string& capture, int columns) {
  std::vector<ShownRow> rows(1);
  ShownCell attributes;
  std::size_t i = 0;
  while (i < capture.size()) {
    const unsigned char c = static_cast<unsigned char>(capture[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x1b && i + 1 < capture.size() && capture[i + 1] == '[') {
      const std::size_t final =
          capture.find_first_of("@ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
      if (final == std::string::npos) break;
      if (capture[final] == 'm') ApplySgr(capture.substr(i + 2, final - i - 2), attributes);
      i = final + 1;
    } else {
      const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      ShownCell cell = attributes;
      cell.text = capture.substr(i, length);
      rows.back().push_back(cell);
      if (length == 3) rows.back().push_back(cell);  // the CJK characters used here are wide
      i += length;
    }
  }
  for (ShownRow& row : rows) {
    if (row.size() > static_cast<std::size_t>(columns))
      row.resize(static_cast<std::size_t>(columns));
  }
  return rows;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string AttributeText(int foreground, int background) {
  const char* digits = "0123456789ABCDEF";
  return std::string(1, foreground < 0 ? '.' : digits[foreground]) + digits[background];
}

class TerminalTmuxTest : public TempDirTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
    alarm(120);  // a watchdog only: a hung terminal run fails instead of blocking
    socket_ = (Dir() / "tmux.sock").string();
  }
  void TearDown() override {
    if (!socket_.empty()) RunCommand(Tmux("kill-server") + " 2>/dev/null");
    alarm(0);
    TempDirTest::TearDown();
  }

  std::string Tmux(const std::string& arguments) const {
    return "tmux -S " + ShellQuote(socket_) + " " + arguments;
  }

  // Runs the script in a fresh 80x25 window and waits until it has ended;
  // the window stays open for reading.
  void RunInTerminal(const std::string& script) {
    const fs::path helper = fs::read_symlink("/proc/self/exe").parent_path() / "console_script";
    ASSERT_TRUE(fs::exists(helper)) << helper;
    const std::string command = "env -u NO_COLOR TERM=xterm-256color " +
                                ShellQuote(helper.string()) + " " + ShellQuote(script) +
                                "; tmux wait-for -S script-done; sleep 600";
    ASSERT_EQ(
        RunCommand(Tmux("-f /dev/null new-session -d -x 80 -y 25 -s run " + ShellQuote(command))),
        0);
    ASSERT_EQ(RunCommand(Tmux("wait-for script-done")), 0);
  }

  std::string Capture(const std::string& options) const {
    return CaptureCommand(Tmux("capture-pane -p " + options + " -t run"));
  }

  std::string socket_;
};

TEST_P(TerminalTmuxTest, ShowsWhatTheMemoryScreenShows) {
  MemoryScreen expected;
  InstallConsole(&expected);
  ASSERT_TRUE(RunConsoleScript(GetParam()));
  InstallConsole(nullptr);
  RunInTerminal(GetParam());

  const std::string size = CaptureCommand(Tmux("display -p -t run '#{pane_width}x#{pane_height}'"));
  ASSERT_EQ(size, "80x25\n");
  const std::string text = Capture("");
  const std::vector<ShownRow> shown = ParseCapture(Capture("-e"), 80);
  ASSERT_GE(shown.size(), 25u) << text;
  std::size_t line_start = 0;
  for (int row = 1; row <= 25; ++row) {
    const std::size_t line_end = text.find('\n', line_start);
    const std::string line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    EXPECT_EQ(TrimRight(line), GbkToHost(expected.RowText(row))) << "row " << row;
    // Per cell its background and, where something is shown, its foreground.
    std::string want;
    std::string got;
    const ShownRow& cells = shown[static_cast<std::size_t>(row - 1)];
    for (std::size_t column = 1; column <= cells.size(); ++column) {
      const ScreenCell& cell = expected.At(static_cast<int>(column), row);
      const ShownCell& seen = cells[column - 1];
      const bool blank = cell.character == ' ';
      want += AttributeText(blank ? -1 : cell.foreground, cell.background);
      got += AttributeText(blank ? -1 : seen.foreground, seen.background);
    }
    EXPECT_EQ(got, want) << "colours of row " << row << ", foreground/background per cell";
  }
  const std::string cursor = CaptureCommand(Tmux("display -p -t run '#{cursor_x},#{cursor_y}'"));
  EXPECT_EQ(cursor, std::to_string(expected.CursorColumn() - 1) + "," +
                        std::to_string(expected.CursorRow() - 1) + "\n")
      << "tmux counts from 0";
}

INSTANTIATE_TEST_SUITE_P(Scripts, TerminalTmuxTest, ::testing::ValuesIn(ConsoleScriptNames()));

}  // namespace

}  // namespace kestra
