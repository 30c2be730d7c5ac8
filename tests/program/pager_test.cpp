// The Linux command line's pager on real terminals: a pseudo-terminal that
// answers no query, and tmux windows of 80 and 50 columns, one resized while
// the prompt waits.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPrompt = "--More-- (q quits)";

class PagerTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << "mtools is not installed";
    ASSERT_TRUE(MakeImage("two.img", "1440"));
    WriteFile("two/A.TXT", "a");
    WriteFile("two/B.TXT", "b");
    ASSERT_TRUE(CopyIntoImage("two.img", "two"));
    ASSERT_TRUE(MakeImage("many.img", "1440"));
    for (int i = 1; i <= 60; ++i) WriteFile("many/FILE" + std::to_string(i) + ".TXT", "x");
    ASSERT_TRUE(CopyIntoImage("many.img", "many"));
  }
};

// What kestra wrote on a pseudo-terminal of 80 x 10 that answers nothing,
// with "q" typed at the first prompt; status is its exit status.
std::string RunOnSilentTerminal(const std::string& arguments, int& status) {
  int master = -1;
  int slave = -1;
  std::string slave_name;
  OpenPseudoTerminal(80, 10, master, slave, slave_name);
  const pid_t child = fork();
  if (child == 0) {
    const std::string command = "exec " + ShellQuote(KestraBinary()) + " " + arguments + " <" +
                                ShellQuote(slave_name) + " >" + ShellQuote(slave_name) + " 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The slave stays open here too: the master reads what the child wrote
  // until the child is gone, never an early end.
  std::string seen;
  bool answered = false;
  bool ended = false;
  // Bounded, so that a run that waits for ever fails instead of hanging.
  for (int idle = 0; idle < 300;) {
    pollfd wait{master, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) {
      if (waitpid(child, &status, WNOHANG) == child) {
        ended = true;
        break;
      }
      ++idle;
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
    if (!answered && seen.find(kPrompt) != std::string::npos) {
      answered = write(master, "q", 1) == 1;
    }
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(slave);
  close(master);
  return seen;
}

// Nothing is asked of the terminal, a short listing never stops, and a long
// one stops after a window of lines less one, counted from the start.
TEST_F(PagerTest, PagesOnATerminalThatAnswersNoQuery) {
  int status = -1;
  std::string seen = RunOnSilentTerminal("-l two.img", status);
  EXPECT_EQ(status, 0) << seen;
  EXPECT_EQ(seen.find("\x1b[6n"), std::string::npos) << "a cursor query:\n" << seen;
  EXPECT_EQ(seen.find(kPrompt), std::string::npos) << seen;
  EXPECT_NE(seen.find("two.img: plain image, listed 2 files"), std::string::npos) << seen;

  seen = RunOnSilentTerminal("-l many.img two.img", status);
  EXPECT_EQ(status, 0) << seen;
  const std::size_t prompt = seen.find(kPrompt);
  ASSERT_NE(prompt, std::string::npos) << seen;
  std::size_t lines = 0;
  for (std::size_t at = seen.find('\n'); at < prompt; at = seen.find('\n', at + 1)) ++lines;
  EXPECT_EQ(lines, 9u) << seen;
  // "q" ended the run: nothing of the rest of many.img, nor of two.img.
  EXPECT_EQ(seen.find("two.img"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("many.img: plain image, listed"), std::string::npos) << seen;
}

class PagerWindowTest : public PagerTest, public ::testing::WithParamInterface<int> {
 protected:
  void TearDown() override {
    if (!socket_.empty()) RunCommand(Tmux("kill-server") + " 2>/dev/null");
    PagerTest::TearDown();
  }
  std::string Tmux(const std::string& arguments) const {
    return "tmux -S " + ShellQuote(socket_) + " " + arguments;
  }
  void Start(const std::string& arguments, int columns) {
    socket_ = (Dir() / "tmux.sock").string();
    const std::string command = "cd " + ShellQuote(Dir().string()) + " && TZ=UTC " +
                                ShellQuote(KestraBinary()) + " " + arguments +
                                "; echo KESTRA-ENDED; sleep 600";
    ASSERT_EQ(
        RunCommand(
            Tmux("-u -f /dev/null new-session -d -x " + std::to_string(columns) + " -y 20 -s run " +
                 ShellQuote("env -u NO_COLOR TERM=xterm-256color sh -c " + ShellQuote(command)))),
        0);
  }
  std::string Screen() const { return CaptureCommand(Tmux("capture-pane -p -t run")); }
  // The next screen other than before with the prompt or the end.
  std::string NextStop(const std::string& before) const {
    for (int i = 0; i < 300; ++i) {
      std::string now = Screen();
      if (now != before && (now.find(kPrompt) != std::string::npos ||
                            now.find("KESTRA-ENDED") != std::string::npos)) {
        return now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "no prompt and no end:\n" + Screen();
  }

  std::string socket_;
};

// The rows of a screen, trailing blanks cut, empty rows at the end left out.
std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < screen.size()) {
    const std::size_t end = std::min(screen.find('\n', start), screen.size());
    std::string row = screen.substr(start, end - start);
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
    start = end + 1;
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

bool IsKindLine(const std::string& row) {
  return row.ends_with(": plain image") || row.ends_with(": compressed image");
}

// However the lines wrap, a page never ends with an image's kind line, and
// the first page of a compressed image still shows its own.
TEST_P(PagerWindowTest, APageNeverHidesTheKindLineOfItsImage) {
  if (!HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  ASSERT_TRUE(WriteFileBytes("hundredc.img", EncodeCompressedImg(ReadFileBytes("many.img"))));
  std::vector<std::string> images;
  for (int i = 0; i < 12; ++i) {
    images.push_back("p" + std::to_string(i) + ".img");
    fs::copy_file("two.img", images.back());
  }
  std::string arguments = "-l hundredc.img";
  for (const std::string& image : images) arguments += " " + image;
  Start(arguments, GetParam());
  std::string shown = NextStop("");
  EXPECT_EQ(Rows(shown).front(), "hundredc.img: compressed image")
      << CaptureCommand(Tmux("capture-pane -p -S - -t run"));
  for (int stop = 0; stop < 40 && shown.find("KESTRA-ENDED") == std::string::npos; ++stop) {
    const std::vector<std::string> rows = Rows(shown);
    ASSERT_GE(rows.size(), 2u) << shown;
    EXPECT_EQ(rows.back(), kPrompt) << shown;
    EXPECT_FALSE(IsKindLine(rows[rows.size() - 2])) << "a page ended with a kind line:\n" << shown;
    RunCommand(Tmux("send-keys -t run x"));
    shown = NextStop(shown);
  }
  EXPECT_NE(shown.find("KESTRA-ENDED"), std::string::npos) << shown;
  EXPECT_NE(shown.find("p11.img: plain image, listed 2 files"), std::string::npos) << shown;
}

// A window resized while the prompt waits gets the prompt anew, once, on its
// last row; the next page fills the new window.
TEST_P(PagerWindowTest, AResizedWindowGetsThePromptAnew) {
  if (!HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  Start("-l many.img", GetParam());
  std::string shown = NextStop("");
  ASSERT_NE(shown.find(kPrompt), std::string::npos) << shown;
  const int narrower = GetParam() == 80 ? 50 : 40;
  RunCommand(Tmux("resize-window -t run -x " + std::to_string(narrower) + " -y 20"));
  const auto prompts = [](const std::string& screen) {
    std::size_t count = 0;
    for (const std::string& row : Rows(screen)) count += row.find("--More--") != std::string::npos;
    return count;
  };
  // The prompt of the old width, rewrapped by tmux, goes; the new one stands.
  for (int i = 0; i < 100; ++i) {
    shown = Screen();
    if (Rows(shown).back() == kPrompt && prompts(shown) == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(Rows(shown).back(), kPrompt) << shown;
  EXPECT_EQ(prompts(shown), 1u) << shown;
  RunCommand(Tmux("send-keys -t run x"));
  shown = NextStop(shown);
  ASSERT_NE(shown.find(kPrompt), std::string::npos) << shown;
  for (const std::string& row : Rows(shown)) EXPECT_LE(row.size(), std::size_t(narrower)) << shown;
  EXPECT_EQ(Rows(shown).size(), 20u) << shown;
}

INSTANTIATE_TEST_SUITE_P(Widths, PagerWindowTest, ::testing::Values(80, 50));

}  // namespace

}  // namespace kestra
