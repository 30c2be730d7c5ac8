// The console the program makes for its stdout, run in a child process on a
// pseudo-terminal: it must read the window size and a key from the terminal,
// and leave the terminal normal on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include "console/console_factory.h"
#include "tests/support/pseudo_terminal.h"

namespace kestra {

namespace {

enum class Ending { kCtrlC, kTerminate, kHangUp, kKey, kReturn, kExit };

constexpr char kReset[] = "\x1b[0m\x1b[?25h";

// Runs in the child, with the terminal as stdin, stdout and controlling tty.
[[noreturn]] void RunChild(Ending ending) {
  std::unique_ptr<Console> console = MakeStdoutConsole();
  console->ClearScreen();
  console->TextColor(kLightRed);
  console->Write("ready " + std::to_string(console->BottomRow()) + ".");
  switch (ending) {
    case Ending::kReturn:
      console.reset();
      std::exit(0);
    case Ending::kExit:
      // exit() with the console still in use: it destroys no local.
      std::exit(0);
    case Ending::kKey:
      console->WaitForKey();
      console->Write("after");
      console.reset();
      std::exit(0);
    default:
      console->WaitForKey();
      _exit(3);  // the signal should have ended the program
  }
}

class TerminalExitTest : public ::testing::TestWithParam<Ending> {
 protected:
  void SetUp() override {
    alarm(60);  // a watchdog only: a broken console would otherwise hang here
    ASSERT_NO_FATAL_FAILURE(OpenPseudoTerminal(100, 30, master_, slave_, slave_name_));
    ASSERT_EQ(tcgetattr(slave_, &line_mode_), 0);
    ASSERT_NE(line_mode_.c_lflag & ICANON, 0u);
  }
  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    if (slave_ >= 0) close(slave_);
    close(master_);
    alarm(0);
  }

  void StartChild(Ending ending, const char* no_color = nullptr, const char* term = "xterm") {
    std::fflush(nullptr);  // nothing of the test's own output is written twice
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ != 0) return;
    setsid();
    const int tty = open(slave_name_.c_str(), O_RDWR);  // becomes the controlling tty
    if (tty < 0) _exit(4);
    dup2(tty, STDIN_FILENO);
    dup2(tty, STDOUT_FILENO);
    if (no_color != nullptr) {
      setenv("NO_COLOR", no_color, 1);
    } else {
      unsetenv("NO_COLOR");
    }
    setenv("TERM", term, 1);
    RunChild(ending);
  }

  // Reads the terminal's output until it holds text.
  void ReadUntil(const std::string& text) {
    char chunk[512];
    while (output_.find(text) == std::string::npos) {
      const ssize_t got = read(master_, chunk, sizeof chunk);
      ASSERT_GT(got, 0) << "terminal output so far: " << output_;
      output_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  // Waits until the child has put the terminal into raw mode for its key.
  void AwaitRawMode() const {
    termios now{};
    while (tcgetattr(slave_, &now) == 0 && (now.c_lflag & ICANON) != 0) usleep(1000);
    EXPECT_EQ(now.c_lflag & ECHO, 0u) << "keys are not echoed while waiting";
  }
  // Once the child has ended and the test's own end of the terminal is
  // closed, reading ends with the last byte the child wrote.
  void ReadToEnd() {
    close(slave_);
    slave_ = -1;
    char chunk[512];
    ssize_t got;
    while ((got = read(master_, chunk, sizeof chunk)) > 0) {
      output_.append(chunk, static_cast<std::size_t>(got));
    }
  }
  int AwaitChild() {
    int status = 0;
    EXPECT_EQ(waitpid(child_, &status, 0), child_);
    child_ = -1;
    return status;
  }
  void ExpectLineMode() const {
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag, line_mode_.c_lflag);
    EXPECT_EQ(now.c_cc[VMIN], line_mode_.c_cc[VMIN]);
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
  termios line_mode_{};
  pid_t child_ = -1;
  std::string output_;
};

TEST_P(TerminalExitTest, LeavesTheTerminalNormal) {
  const Ending ending = GetParam();
  StartChild(ending);
  ReadUntil("ready 30.");
  EXPECT_NE(output_.find("\x1b[2J\x1b[H\x1b[91mready"), std::string::npos) << output_;
  int expected_signal = 0;
  if (ending == Ending::kCtrlC || ending == Ending::kTerminate || ending == Ending::kHangUp ||
      ending == Ending::kKey) {
    AwaitRawMode();
  }
  switch (ending) {
    case Ending::kCtrlC:
      expected_signal = SIGINT;
      ASSERT_EQ(write(master_, "\x03", 1), 1);  // what the terminal gets for Ctrl-C
      break;
    case Ending::kTerminate:
      expected_signal = SIGTERM;
      kill(child_, SIGTERM);
      break;
    case Ending::kHangUp:
      expected_signal = SIGHUP;
      kill(child_, SIGHUP);
      break;
    case Ending::kKey:
      ASSERT_EQ(write(master_, "k", 1), 1);
      break;
    default:
      break;
  }
  const int status = AwaitChild();
  ExpectLineMode();
  ReadToEnd();
  if (expected_signal != 0) {
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), expected_signal);
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const std::string after_ready = output_.substr(output_.find("ready 30."));
  if (ending == Ending::kKey) {
    EXPECT_EQ(after_ready, std::string("ready 30.after") + kReset) << "the key is not echoed";
  } else {
    EXPECT_EQ(after_ready, std::string("ready 30.") + kReset);
  }
}

const char* NameOf(Ending ending) {
  constexpr const char* kNames[] = {"CtrlC", "Terminate", "HangUp", "Key", "Return", "Exit"};
  return kNames[static_cast<int>(ending)];
}
void PrintTo(Ending ending, std::ostream* out) {
  *out << NameOf(ending);
}
std::string EndingName(const ::testing::TestParamInfo<Ending>& tested) {
  return NameOf(tested.param);
}

INSTANTIATE_TEST_SUITE_P(Endings, TerminalExitTest,
                         ::testing::Values(Ending::kCtrlC, Ending::kTerminate, Ending::kHangUp,
                                           Ending::kKey, Ending::kReturn, Ending::kExit),
                         EndingName);

class TerminalChoiceTest : public TerminalExitTest {};

TEST_F(TerminalChoiceTest, NoColorSendsNoColourButStillDraws) {
  StartChild(Ending::kReturn, "1");
  EXPECT_EQ(AwaitChild(), 0);
  ReadToEnd();
  EXPECT_EQ(output_, "\x1b[2J\x1b[Hready 30.\x1b[?25h");
}

TEST_F(TerminalChoiceTest, EmptyNoColorStillHasColours) {
  StartChild(Ending::kReturn, "");
  EXPECT_EQ(AwaitChild(), 0);
  ReadToEnd();
  EXPECT_NE(output_.find("\x1b[91mready"), std::string::npos) << output_;
}

TEST_F(TerminalChoiceTest, DumbTerminalGetsThePlainStream) {
  StartChild(Ending::kReturn, nullptr, "dumb");
  EXPECT_EQ(AwaitChild(), 0);
  ReadToEnd();
  EXPECT_EQ(output_, "ready 2147483647.");
}

}  // namespace

}  // namespace kestra
