// The real binary on a pseudo-terminal, ended by SIGINT (Ctrl-C), SIGTERM or
// SIGHUP at random moments of a run: while it extracts under progress bars,
// while it converts a compressed image into a temporary file (also one
// unpacked from a zip into a temporary file of its own), and while the
// listing waits for a key in raw mode. Afterwards the terminal must be
// normal again (colours reset, cursor shown, line mode), no temporary file
// may be left, and nothing may have appeared outside the destination.
//
// The moments come from a random seed that each failure message names;
// KESTRA_SIGNAL_SEED=N repeats a run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/program/tree_snapshot.h"
#include "tests/support/case_name.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/pseudo_terminal.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kReset[] = "\x1b[0m\x1b[?25h";

struct SignalCase {
  const char* title;
  int signal;
  std::vector<std::string> arguments;
  // The signal comes at a moment from 0 to this; 0: to the length of a run
  // without a signal, measured first.
  int latest_ms;
};

struct Ended {
  int status = 0;
  std::string output;
  bool in_time = true;
};

class SignalTest : public TempDirTest, public ::testing::WithParamInterface<SignalCase> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
    // A full disk of files, each under its own bar.
    for (int i = 0; i < 56; ++i) {
      WriteFile("content/FILE" + std::to_string(i) + ".BIN",
                std::string(24000, static_cast<char>('a' + i % 26)));
    }
    ASSERT_TRUE(MakeImage((Dir() / "DISK.IMG").string(), "1440"));
    ASSERT_TRUE(CopyTreeIntoImage((Dir() / "DISK.IMG").string(), (Dir() / "content").string()));
    fs::remove_all(Dir() / "content");
    ASSERT_TRUE(WriteFileBytes((Dir() / "PACKED.IMG").string(),
                               EncodeCompressedImg(ReadFileBytes((Dir() / "DISK.IMG").string()))));
    // The compressed image in a zip: its member and the image converted from
    // it are two temporary files at once.
    if (HaveCommand("zip")) {
      ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir().string()) + " && zip -q PACKED.ZIP PACKED.IMG"),
                0);
    }
    fs::create_directory(Dir() / "tmp");
  }

  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    TempDirTest::TearDown();
  }

  void OpenTerminal() {
    // 12 rows: a listing fills them and waits for a key.
    ASSERT_NO_FATAL_FAILURE(OpenPseudoTerminal(80, 12, master_, slave_, slave_name_));
  }

  [[noreturn]] void RunChild(const std::vector<std::string>& arguments) {
    setsid();
    const int tty = open(slave_name_.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(120);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    if (chdir(Dir().c_str()) != 0) _exit(121);
    setenv("TMP", DosPath(Dir() / "tmp").c_str(), 1);
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    std::vector<std::string> all = {KestraBinary()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(122);
  }

  // Reads what the program writes; after delay sends the signal; then waits
  // for the end, at most 20 s.
  Ended RunAndSignal(const std::vector<std::string>& arguments, int signal,
                     std::chrono::milliseconds delay) {
    Ended ended;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) RunChild(arguments);
    const Clock::time_point start = Clock::now();
    bool sent = false;
    int status = 0;
    while (true) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 5) > 0 && (ready.revents & POLLIN) != 0) {
        char chunk[4096];
        const ssize_t n = read(master_, chunk, sizeof chunk);
        if (n > 0) ended.output.append(chunk, static_cast<std::size_t>(n));
      }
      if (waitpid(child, &status, WNOHANG) == child) break;
      if (!sent && Clock::now() - start >= delay) {
        kill(child, signal);
        sent = true;
      }
      if (Clock::now() - start > std::chrono::seconds(20)) {
        ended.in_time = false;
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
    }
    // What was written just before the end.
    for (pollfd rest{master_, POLLIN, 0}; poll(&rest, 1, 50) > 0;) {
      char chunk[4096];
      const ssize_t n = read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      ended.output.append(chunk, static_cast<std::size_t>(n));
    }
    ended.status = status;
    return ended;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
};

unsigned Seed() {
  const char* seed = std::getenv("KESTRA_SIGNAL_SEED");
  return seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10))
                         : std::random_device{}();
}

// After the last colour or cursor change comes the reset.
bool ResetAtTheEnd(const std::string& output) {
  const std::size_t reset = output.rfind(kReset);
  if (reset == std::string::npos) return output.find("\x1b[") == std::string::npos;
  static const std::regex change("\x1b\\[(\\?25l|[0-9;]*m)");
  const std::string after = output.substr(reset + sizeof kReset - 1);
  return !std::regex_search(after, change);
}

TEST_P(SignalTest, TerminalComesBackAndNoTemporaryFileIsLeft) {
  if (!fs::exists(Dir() / GetParam().arguments[0])) GTEST_SKIP() << "no zip to make it";
  int latest = GetParam().latest_ms;
  if (latest == 0) {
    OpenTerminal();
    const Clock::time_point start = Clock::now();
    const Ended whole = RunAndSignal(GetParam().arguments, 0, std::chrono::hours(1));
    latest = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    ASSERT_TRUE(whole.in_time && WIFEXITED(whole.status)) << whole.output;
    EXPECT_TRUE(ResetAtTheEnd(whole.output)) << "colours or cursor left changed";
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
  }
  const unsigned seed = Seed();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, latest);
  for (int trial = 0; trial < 6; ++trial) {
    const int delay = moment(random);
    SCOPED_TRACE("KESTRA_SIGNAL_SEED=" + std::to_string(seed) + ", trial " + std::to_string(trial) +
                 ", signal after " + std::to_string(delay) + " ms");
    OpenTerminal();
    termios line_mode{};
    ASSERT_EQ(tcgetattr(slave_, &line_mode), 0);
    fs::remove_all(Dir() / "OUT");
    const TreeSnapshot before = SnapshotTree(Dir());

    const Ended ended =
        RunAndSignal(GetParam().arguments, GetParam().signal, std::chrono::milliseconds(delay));
    ASSERT_TRUE(ended.in_time) << "no end 20 s after the signal";
    const bool by_signal = WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == GetParam().signal;
    const bool normal = WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0;
    EXPECT_TRUE(by_signal || normal) << "status " << ended.status;

    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), line_mode.c_lflag & (ICANON | ECHO | ISIG))
        << "line mode not restored";
    EXPECT_TRUE(ResetAtTheEnd(ended.output)) << "colours or cursor left changed";
    EXPECT_TRUE(fs::is_empty(Dir() / "tmp")) << "a temporary file was left";
    EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())), {"OUT/"}),
              std::vector<std::string>{});
    close(master_);
    close(slave_);
    master_ = slave_ = -1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SignalTest,
    ::testing::Values(SignalCase{"interrupt extraction", SIGINT, {"DISK.IMG", "OUT"}, 0},
                      SignalCase{"terminate extraction", SIGTERM, {"DISK.IMG", "OUT"}, 0},
                      SignalCase{"hang up extraction", SIGHUP, {"DISK.IMG", "OUT"}, 0},
                      SignalCase{"interrupt conversion", SIGINT, {"PACKED.IMG", "OUT"}, 0},
                      SignalCase{"terminate conversion", SIGTERM, {"PACKED.IMG", "OUT"}, 0},
                      SignalCase{"hang up conversion", SIGHUP, {"PACKED.IMG", "OUT"}, 0},
                      SignalCase{"interrupt archive", SIGINT, {"PACKED.ZIP", "OUT"}, 0},
                      SignalCase{"terminate archive", SIGTERM, {"PACKED.ZIP", "OUT"}, 0},
                      SignalCase{"hang up archive", SIGHUP, {"PACKED.ZIP", "OUT"}, 0},
                      SignalCase{"interrupt waiting listing", SIGINT, {"DISK.IMG", "/L"}, 400},
                      SignalCase{"hang up waiting listing", SIGHUP, {"DISK.IMG", "/L"}, 400},
                      // Workers making temporary files while the main thread draws.
                      SignalCase{"interrupt eight at once",
                                 SIGINT,
                                 {"PACKED.ZIP", "-j", "8", "-d", "-o", "OUT", "PACKED.IMG",
                                  "DISK.IMG", "PACKED.ZIP", "PACKED.IMG"},
                                 0},
                      SignalCase{"terminate eight at once",
                                 SIGTERM,
                                 {"PACKED.ZIP", "-j", "8", "-c", "-o", "OUT", "PACKED.IMG",
                                  "PACKED.ZIP", "PACKED.IMG"},
                                 0},
                      SignalCase{"interrupt waiting listing at once",
                                 SIGINT,
                                 {"DISK.IMG", "-l", "-j", "4", "PACKED.IMG", "PACKED.ZIP"},
                                 400}),
    CaseName<SignalCase>);

}  // namespace

}  // namespace kestra
