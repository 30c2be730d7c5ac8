// kestra in a real terminal: tmux runs it in an 80x25 window and the test reads
// the screen back with its colours.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// The names FILEn.TXT that a screen shows.
// separator is what the listing puts between levels: "\\" in the classic
// command line, "/" in the Linux one.
std::set<std::string> FileNames(const std::string& screen, const std::string& separator = "\\") {
  std::set<std::string> names;
  const std::string file = "many" + separator + "FILE";
  for (std::size_t at = screen.find(file); at != std::string::npos;
       at = screen.find(file, at + 1)) {
    const std::size_t end = screen.find(".TXT", at);
    names.insert(screen.substr(at + 5, end - at - 5));
  }
  return names;
}

// The last non-empty line of a screen.
std::string LastLine(const std::string& screen) {
  std::string last;
  std::size_t start = 0;
  while (start < screen.size()) {
    const std::size_t end = screen.find('\n', start);
    const std::string line = screen.substr(start, end - start);
    if (!line.empty()) last = line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return last;
}

class TerminalTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
    socket_ = (Dir() / "tmux.sock").string();
  }
  void TearDown() override {
    if (!socket_.empty()) RunCommand(Tmux("kill-server") + " 2>/dev/null");
    TempDirTest::TearDown();
  }

  std::string Tmux(const std::string& arguments) const {
    return "tmux -S " + ShellQuote(socket_) + " " + arguments;
  }

  // Starts kestra with the arguments (already quoted for the shell) in a
  // terminal of 25 rows (80 columns unless told); the window stays open
  // after kestra ends.
  void Start(const std::string& arguments, int columns = 80) {
    const std::string command = "cd " + ShellQuote(Dir().string()) +
                                " && unset TMP TEMP && TZ=UTC " + ShellQuote(KestraBinary()) + " " +
                                arguments + "; echo KESTRA-ENDED; sleep 600";
    ASSERT_EQ(RunCommand(Tmux("-u -f /dev/null new-session -d -x " + std::to_string(columns) +
                              " -y 25 -s run " +
                              ShellQuote("env -u NO_COLOR TERM=xterm-256color " +
                                         std::string("sh -c ") + ShellQuote(command)))),
              0);
  }

  // The screen as text; with colours as escape sequences when escapes is set.
  std::string Screen(bool escapes) const {
    return CaptureCommand(
        Tmux(std::string("capture-pane -p") + (escapes ? " -e" : "") + " -t run"));
  }

  // Waits (up to a generous bound, so a hung run fails instead of blocking)
  // until the screen shows text.
  bool WaitFor(const std::string& text) const {
    for (int i = 0; i < 300; ++i) {
      if (Screen(false).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  std::string socket_;
};

TEST_F(TerminalTest, ExtractionShowsColouredLinesAndLeavesNoBar) {
  const fs::path sample = SourceDir() / "samples/SAMPLE.IMG";
  fs::copy_file(sample, Dir() / "SAMPLE.IMG");
  Start("SAMPLE.IMG OUT");
  ASSERT_TRUE(WaitFor("KESTRA-ENDED")) << Screen(false);

  const std::string text = Screen(false);
  const std::string here = DosPath(Dir());
  EXPECT_NE(text.find("  " + here + "\\SAMPLE.IMG is a uncompress IMG file."), std::string::npos)
      << text;
  EXPECT_NE(text.find("  " + here + "\\OUT\\README.TXT"), std::string::npos) << text;
  EXPECT_NE(text.find("  Files Extracted successfully!"), std::string::npos) << text;
  EXPECT_EQ(text.find("|---"), std::string::npos) << "a progress bar was left:\n" << text;

  // tmux reports the bright colours as SGR 90-97: yellow 93, green 92,
  // cyan 96, red 91.
  const std::string coloured = Screen(true);
  EXPECT_NE(coloured.find("\x1b[93m  " + here + "\\SAMPLE.IMG is a uncompress"), std::string::npos)
      << coloured;
  EXPECT_NE(coloured.find("\x1b[92m" + here + "\\OUT\\README.TXT"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[96m" + here + "\\OUT\\hidden.txt"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[91m" + here + "\\OUT\\IO.SYS"), std::string::npos) << coloured;
  EXPECT_TRUE(fs::exists(Dir() / "OUT/Games and Fun/SAVES/slot1.sav"));
}

TEST_F(TerminalTest, ConversionOutcomeStandsOverTheWaitingLine) {
  const fs::path sample = SourceDir() / "samples/SAMPLE.IMG";
  ASSERT_TRUE(WriteFileBytes((Dir() / "PACKED.IMG").string(),
                             EncodeCompressedImg(ReadFileBytes(sample.string()))));
  Start("PACKED.IMG OUT");
  ASSERT_TRUE(WaitFor("KESTRA-ENDED")) << Screen(false);

  // The kind line, then the outcome over the waiting line (whose end stays),
  // then the extraction; no bar is left.
  const std::string here = DosPath(Dir());
  const std::string text = Screen(false);
  EXPECT_NE(text.find("  " + here +
                      "\\PACKED.IMG is a compress IMG file.\n"
                      "  Decompressed successfully!...\n"
                      "  Now Extract Files ..."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Waiting"), std::string::npos) << text;
  EXPECT_EQ(text.find("|---"), std::string::npos) << "a progress bar was left:\n" << text;
  const std::string coloured = Screen(true);
  const std::size_t outcome = coloured.find("  Decompressed successfully!");
  ASSERT_NE(outcome, std::string::npos) << coloured;
  const std::size_t line_start = coloured.rfind('\n', outcome) + 1;
  EXPECT_NE(coloured.substr(line_start, outcome - line_start).find("\x1b[92m"), std::string::npos)
      << "not green: " << coloured.substr(line_start, outcome - line_start + 30);
  EXPECT_TRUE(fs::exists(Dir() / "OUT/Games and Fun/SAVES/slot1.sav"));
  // No TMP or TEMP here: the temporary file was in this directory, and is gone.
  for (const auto& entry : fs::directory_iterator(Dir())) {
    EXPECT_NE(entry.path().extension(), ".TMP") << entry.path();
  }
}

TEST_F(TerminalTest, ListingWaitsForAKeyAfterAFullScreen) {
  SKIP_WITHOUT_MTOOLS();
  const std::string image = (Dir() / "MANY.IMG").string();
  ASSERT_TRUE(MakeImage(image, "1440"));
  fs::create_directories(Dir() / "many");
  for (int i = 1; i <= 30; ++i) WriteFile("many/FILE" + std::to_string(i) + ".TXT", "x");
  ASSERT_TRUE(CopyIntoImage(image, (Dir() / "many").string()));
  Start("MANY.IMG /L");

  ASSERT_TRUE(WaitFor("Press any key to continue ...")) << Screen(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string first_page = Screen(false);
  EXPECT_EQ(first_page.find("KESTRA-ENDED"), std::string::npos) << "did not wait:\n" << first_page;
  // Row 7 holds the directory; rows 8 to 25 the first 18 files, then the prompt.
  const std::set<std::string> first = FileNames(first_page);
  EXPECT_EQ(first.size(), 18u) << first_page;
  EXPECT_EQ(LastLine(first_page).rfind("Press any key to continue ...", 0), 0u) << first_page;

  RunCommand(Tmux("send-keys -t run x"));
  ASSERT_TRUE(WaitFor("KESTRA-ENDED")) << Screen(false);
  const std::string second_page = Screen(false);
  const std::set<std::string> second = FileNames(second_page);
  EXPECT_EQ(second.size(), 12u) << second_page;
  for (const std::string& name : second) EXPECT_EQ(first.count(name), 0u) << name;
  EXPECT_EQ(second_page.find("Press any key"), std::string::npos) << second_page;
  EXPECT_EQ(second_page.substr(0, second_page.find('\n')), "") << "row 1 is not empty";
}

// Ctrl-Z while the pager waits, then fg from an interactive shell: the shell
// gets the terminal in line mode, and back in kestra the prompt shows again
// and one key (no Enter: raw mode is back) goes on.
TEST_F(TerminalTest, StopAndContinueBringBackThePrompt) {
  SKIP_WITHOUT_MTOOLS();
  if (!HaveCommand("bash")) GTEST_SKIP() << "bash is not installed";
  const std::string image = (Dir() / "MANY.IMG").string();
  ASSERT_TRUE(MakeImage(image, "1440"));
  fs::create_directories(Dir() / "many");
  for (int i = 1; i <= 30; ++i) WriteFile("many/FILE" + std::to_string(i) + ".TXT", "x");
  ASSERT_TRUE(CopyIntoImage(image, (Dir() / "many").string()));
  const std::string shell = "cd " + ShellQuote(Dir().string()) +
                            " && exec env -u NO_COLOR TERM=xterm-256color PS1='$ ' bash --norc "
                            "--noprofile -i";
  ASSERT_EQ(RunCommand(Tmux("-f /dev/null new-session -d -x 80 -y 25 -s run " + ShellQuote(shell))),
            0);
  // After fg, bash no longer runs the rest of a command list: the contact
  // line tells the end.
  const std::string command = "TZ=UTC " + ShellQuote(KestraBinary()) + " MANY.IMG /L";
  RunCommand(Tmux("send-keys -t run " + ShellQuote(command) + " Enter"));
  ASSERT_TRUE(WaitFor("Press any key to continue ...")) << Screen(false);

  RunCommand(Tmux("send-keys -t run C-z"));
  ASSERT_TRUE(WaitFor("Stopped")) << Screen(false);
  // The marker as shown after the command ran differs from the command
  // line as typed, which the screen shows first.
  RunCommand(Tmux("send-keys -t run " +
                  ShellQuote("stty -a | grep -o -e '-icanon' -e ' icanon'; echo STTY-$((1+1))") +
                  " Enter"));
  ASSERT_TRUE(WaitFor("STTY-2\n")) << Screen(false);
  EXPECT_NE(Screen(false).find("\n icanon"), std::string::npos)
      << "the shell got the terminal in raw mode:\n"
      << Screen(false);

  RunCommand(Tmux("send-keys -t run fg Enter"));
  for (int i = 0; i < 100 && LastLine(Screen(false)).rfind("Press any key", 0) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(LastLine(Screen(false)).rfind("Press any key to continue ...", 0), 0u) << Screen(false);
  RunCommand(Tmux("send-keys -t run x"));
  EXPECT_TRUE(WaitFor("Bug reports and questions")) << "one key did not go on:\n" << Screen(false);
}

// The Linux command line keeps what the terminal showed (no clearing, no
// banner), and pages as more does: a window of lines less the prompt's row,
// counted from its start, and "q" ends the listing of the whole run.
TEST_F(TerminalTest, LinuxCommandLineKeepsTheScreenAndQuitsThePagerOnQ) {
  SKIP_WITHOUT_MTOOLS();
  const std::string image = (Dir() / "many.img").string();
  ASSERT_TRUE(MakeImage(image, "1440"));
  fs::create_directories(Dir() / "many");
  for (int i = 1; i <= 80; ++i) WriteFile("many/FILE" + std::to_string(i) + ".TXT", "x");
  ASSERT_TRUE(CopyIntoImage(image, (Dir() / "many").string()));
  fs::copy_file(image, Dir() / "next.img");
  Start("--version; echo BEFORE-KESTRA; " + ShellQuote(KestraBinary()) +
        " -l many.img next.img; echo STATUS=$?");

  ASSERT_TRUE(WaitFor("--More-- (q quits)")) << Screen(false);
  const std::string first_page = Screen(false);
  // The page begins with the image's kind line; what stood before scrolled up.
  EXPECT_EQ(first_page.rfind("many.img: plain image\n", 0), 0u) << first_page;
  const std::string scrolled = CaptureCommand(Tmux("capture-pane -p -S - -t run"));
  EXPECT_NE(scrolled.find("BEFORE-KESTRA\nmany.img: plain image\n"), std::string::npos)
      << "the screen was cleared:\n"
      << scrolled;
  EXPECT_EQ(first_page.find("Copyright (C) 2026 the kestra developers    "), std::string::npos)
      << "a banner:\n"
      << first_page;
  // The kind line, the directory and 22 files: 24 rows, the prompt the 25th.
  const std::set<std::string> first = FileNames(first_page, "/");
  EXPECT_EQ(first.size(), 22u) << first_page;
  const std::string coloured = Screen(true);
  EXPECT_EQ(coloured.find("\x1b[40m"), std::string::npos) << "a black background:\n" << coloured;

  // A key: the prompt goes and one more window of lines scrolls in.
  RunCommand(Tmux("send-keys -t run x"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(WaitFor("--More-- (q quits)")) << Screen(false);
  const std::string second_page = Screen(false);
  const std::set<std::string> second = FileNames(second_page, "/");
  EXPECT_EQ(second.size(), 24u) << second_page;
  for (const std::string& name : second) EXPECT_EQ(first.count(name), 0u) << name;

  // "q": nothing more of this image, nor of the next; the images listed so
  // far went well.
  RunCommand(Tmux("send-keys -t run q"));
  ASSERT_TRUE(WaitFor("KESTRA-ENDED")) << Screen(false);
  const std::string last = Screen(false);
  EXPECT_EQ(last.find("--More--"), std::string::npos) << last;
  EXPECT_LT(first.size() + FileNames(last, "/").size(), 80u) << "q did not end the listing:\n"
                                                             << last;
  EXPECT_EQ(last.find("next.img"), std::string::npos) << "the next image was listed:\n" << last;
  EXPECT_NE(last.find("STATUS=0"), std::string::npos) << last;
}

// The rows a line of UTF-8 text takes on a terminal of the given width: an
// ideograph or Hangul syllable takes two columns and goes to the next row
// when only one is left; every other character of these names takes one.
std::vector<std::string> RowsOf(const std::string& line, int width) {
  std::vector<std::string> rows(1);
  int column = 0;
  for (std::size_t i = 0; i < line.size();) {
    const auto lead = static_cast<unsigned char>(line[i]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const unsigned lead_bits = bytes == 1 ? 0x7Fu : 0x3Fu >> (bytes - 1);
    std::uint32_t code = lead & lead_bits;
    for (std::size_t k = 1; k < bytes; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3Fu);
    }
    const int cells = (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0xAC00 && code <= 0xD7AF) ||
                              (code >= 0xFF00 && code <= 0xFF60)
                          ? 2
                          : 1;
    if (column + cells > width) {
      rows.emplace_back();
      column = 0;
    }
    rows.back() += line.substr(i, bytes);
    column += cells;
    i += bytes;
  }
  return rows;
}

std::vector<std::string> ScreenRows(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  while (start < screen.size()) {
    const std::size_t end = std::min(screen.find('\n', start), screen.size());
    std::string row = screen.substr(start, end - start);
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
    start = end + 1;
  }
  return rows;
}

class NarrowTerminalTest : public TerminalTest, public ::testing::WithParamInterface<int> {};

// Lines of wide and narrow characters that wrap are shown whole at 80 and at
// 50 columns, and every bar is gone.
TEST_P(NarrowTerminalTest, WrappedNamesAreShownWhole) {
  SKIP_WITHOUT_MTOOLS();
  const std::vector<std::string> names = {
      "中文件名很长的一个文件名字用来测试换行是否正确显示在终端上面的情况.txt",
      "한국어 파일 이름은 네 바이트 문자로 저장됩니다 그리고 줄을 바꿉니다.txt",
      "été naïve résumé café crème brûlée façade über Ärger Größe.txt",
      "Bier™ und Bier€ und noch mehr Zeichen bis die Zeile bricht.txt",
  };
  fs::create_directories(Dir() / "content");
  for (const std::string& name : names)
    WriteFile(fs::path("content") / name, std::string(3000, 'x'));
  const std::string image = (Dir() / "NAMES.IMG").string();
  ASSERT_TRUE(MakeImage(image, "1440"));
  ASSERT_TRUE(CopyTreeIntoImage(image, (Dir() / "content").string()));
  fs::remove_all(Dir() / "content");
  Start("NAMES.IMG OUT", GetParam());
  ASSERT_TRUE(WaitFor("KESTRA-ENDED")) << Screen(false);
  // Each line stands on the rows the terminal's width gives it, whole.
  const std::string screen = Screen(false);
  const std::vector<std::string> rows = ScreenRows(screen);
  const std::string out = "  " + DosPath(Dir()) + "\\OUT\\";
  for (const std::string& name : names) {
    std::vector<std::string> expected = RowsOf(out + name, GetParam());
    for (std::string& row : expected) row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_NE(std::search(rows.begin(), rows.end(), expected.begin(), expected.end()), rows.end())
        << name << "\n"
        << screen;
  }
  EXPECT_NE(screen.find("\n  Files Extracted successfully!\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("|---"), std::string::npos) << "a progress bar was left:\n" << screen;
  for (const std::string& name : names) EXPECT_TRUE(fs::exists(Dir() / "OUT" / name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowTerminalTest, ::testing::Values(80, 50));

// --color wins over NO_COLOR either way on a terminal, and the colours are
// the terminal's own: the default one for what went well, plain red for a
// failure, never a background.
TEST_F(TerminalTest, ColorOptionChoosesColoursOnATerminal) {
  SKIP_WITHOUT_MTOOLS();
  ASSERT_TRUE(MakeImage((Dir() / "plain.img").string(), "1440"));
  WriteFile("junk.img", "no image");
  Start("--color=never -l plain.img junk.img; NO_COLOR=1 " + ShellQuote(KestraBinary()) +
        " --color=always -l plain.img junk.img");
  ASSERT_TRUE(WaitFor("KESTRA-ENDED")) << Screen(false);
  const std::string coloured = Screen(true);
  const std::size_t never = coloured.find("junk.img: no image, failed");
  ASSERT_NE(never, std::string::npos) << coloured;
  EXPECT_EQ(coloured.substr(0, never).find("\x1b["), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[31mjunk.img: no image, failed", never + 1), std::string::npos)
      << coloured;
  EXPECT_NE(coloured.find("plain.img: plain image, listed", never), std::string::npos) << coloured;
  EXPECT_EQ(coloured.find("\x1b[4"), std::string::npos) << "a background:\n" << coloured;
  EXPECT_EQ(coloured.find("\x1b[9"), std::string::npos) << "a bright colour:\n" << coloured;
}

// Started below earlier lines, the Linux command line writes the image's
// line where the conversion's bar stood, clearing the row: nothing of the
// bar or of an earlier line is left beside it.
TEST_F(TerminalTest, LinuxCommandLineWritesOverTheWaitingLineWhereItStarted) {
  const fs::path sample = SourceDir() / "samples/SAMPLE.IMG";
  ASSERT_TRUE(WriteFileBytes((Dir() / "packed.img").string(),
                             EncodeCompressedImg(ReadFileBytes(sample.string()))));
  Start("--version; echo BEFORE-KESTRA; " + ShellQuote(KestraBinary()) + " -o out packed.img");
  ASSERT_TRUE(WaitFor("KESTRA-ENDED")) << Screen(false);
  const std::vector<std::string> rows = ScreenRows(Screen(false));
  const auto before = std::find(rows.begin(), rows.end(), "BEFORE-KESTRA");
  ASSERT_NE(before, rows.end()) << Screen(false);
  ASSERT_GE(rows.end() - before, 3) << Screen(false);
  EXPECT_EQ(before[1].rfind("packed.img: compressed image, extracted ", 0), 0u) << Screen(false);
  EXPECT_TRUE(before[1].ends_with(" bytes")) << Screen(false);
  EXPECT_EQ(before[2], "KESTRA-ENDED") << Screen(false);
  EXPECT_TRUE(fs::exists(Dir() / "out/README.TXT"));
}

}  // namespace

}  // namespace kestra
