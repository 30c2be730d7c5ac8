// -j: many images at once give exactly what one image after another gives:
// the console lines, standard error, the exit status, every file with its
// bytes, times, permissions and DOS attributes, and the names handed out
// (X, then X~2). The batch mixes every kind of outcome, and the real binary
// runs it both ways in the test's own directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cimg_encoder.h"
#include "tests/support/ddi_builder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Everything of a tree that a run decides, one line a path: its kind and
// mode and, for a file, its size, a hash of its bytes, its write time,
// user.DOSATTRIB and its access time, each time where the image gave it (one
// since the test began is the run's own: a converted image is written now). A directory's own times
// are those of its making, which no run repeats.
std::map<std::string, std::string> Tree(const fs::path& root, std::time_t began) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0) continue;
    std::string what = "mode " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), {}};
      what += " size " + std::to_string(bytes.size()) + " hash " +
              std::to_string(std::hash<std::string>{}(bytes));
      what += " written " + (st.st_mtim.tv_sec >= began ? std::string("now")
                                                        : std::to_string(st.st_mtim.tv_sec) + "." +
                                                              std::to_string(st.st_mtim.tv_nsec));
      what += " read " +
              (st.st_atim.tv_sec >= began ? std::string("now") : std::to_string(st.st_atim.tv_sec));
      char attribute[64] = {};
      const ssize_t n =
          getxattr(entry.path().c_str(), "user.DOSATTRIB", attribute, sizeof attribute - 1);
      what += " attributes " + (n > 0 ? std::string(attribute, static_cast<std::size_t>(n)) : "-");
    }
    tree[fs::relative(entry.path(), root).string()] = what;
  }
  return tree;
}

// The paths where two trees differ, each with both sides.
std::vector<std::string> Differences(const std::map<std::string, std::string>& one,
                                     const std::map<std::string, std::string>& other) {
  std::vector<std::string> differences;
  for (const auto& [path, what] : one) {
    const auto found = other.find(path);
    if (found == other.end()) {
      differences.push_back(path + ": only in the first");
    } else if (found->second != what) {
      differences.push_back(path);
      differences.back().append(": ").append(what).append(" | ").append(found->second);
    }
  }
  for (const auto& [path, what] : other) {
    if (one.count(path) == 0) differences.push_back(path + ": only in the second");
  }
  return differences;
}

class JobsTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SKIP_WITHOUT_MTOOLS();
    fs::create_directories("tmp");
    // Ten plain images, each with files of its own, in a directory of its own
    // and two levels, dated, one read-only and one hidden.
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      const fs::path src = "src" + n;
      WriteFile(src / "A.TXT", "image " + n + "\n");
      const auto k = static_cast<std::size_t>(i);
      WriteFile(src / "DOCS" / ("Long name " + n + ".txt"),
                std::string(3000 + 700 * k, static_cast<char>('a' + i)));
      WriteFile(src / "DOCS" / "DEEP" / "B.BIN", std::string(40000 + k, 'b'));
      ASSERT_EQ(RunCommand("TZ=UTC touch -d '1996-03-14 12:0" + n + ":00' " +
                           ShellQuote(src.string()) + "/A.TXT"),
                0);
      const std::string image = "p" + n + ".img";
      ASSERT_TRUE(MakeImage(image, "1440"));
      ASSERT_TRUE(CopyTreeIntoImage(image, src.string()));
      ASSERT_TRUE(SetImageAttr(image, "+r", "::A.TXT"));
      ASSERT_TRUE(SetImageAttr(image, "+h", "::DOCS/DEEP/B.BIN"));
      fs::remove_all(src);
    }
    const std::vector<std::uint8_t> plain = ReadFileBytes("p3.img");
    // The same name twice: disk, then disk~2. The first is converted before
    // it is extracted, so the second comes to its name first when both go
    // at once.
    fs::create_directories("a");
    fs::create_directories("b");
    ASSERT_TRUE(WriteFileBytes("a/disk.img", EncodeCompressedImg(ReadFileBytes("p1.img"))));
    fs::copy_file("p2.img", "b/disk.img");
    ASSERT_TRUE(WriteFileBytes("packed.img", EncodeCompressedImg(plain)));
    ASSERT_TRUE(WriteFileBytes("msd.ddi", MakeMsdDdi(ReadFileBytes("p4.img"), 160, 36)));
    // More data than its boot sector holds: its conversion fails.
    std::vector<std::uint8_t> longer = MakeImDdi(ReadFileBytes("p5.img"), 4);
    longer.insert(longer.end(), std::size_t{9} * 512, 0);
    ASSERT_TRUE(WriteFileBytes("long.ddi", longer));
    // A file whose chain ends at a free cluster.
    fs::copy_file("p6.img", "damaged.img");
    const std::uint32_t entry = FindShortEntry("damaged.img", "A       TXT");
    ASSERT_NE(entry, 0u);
    const std::uint16_t first = EntryCluster("damaged.img", entry);
    SetFatEntry("damaged.img", first, 0);
    WriteFile("junk.img", "no floppy image\n");
    // A directory named as IMAGE, and a pattern.
    fs::create_directories("shelf");
    fs::copy_file("p7.img", "shelf/p7.img");
    fs::copy_file("packed.img", "shelf/packed2.img");
    fs::create_directories("pat");
    fs::copy_file("p8.img", "pat/x8.img");
    fs::copy_file("p9.img", "pat/x9.img");
  }

  // The batch, with options, from the test's directory.
  Outcome Kestra(const std::string& options, int jobs) const {
    std::string command = "cd " + ShellQuote(Dir().string()) + " && TMP=tmp TZ=UTC timeout 120 " +
                          ShellQuote(KestraBinary()) + " " + options + " -j " +
                          std::to_string(jobs) +
                          " p0.img a/disk.img b/disk.img p1.img packed.img msd.ddi long.ddi"
                          " damaged.img junk.img p2.img shelf 'pat/*.img' p3.img p4.img p5.img"
                          " p9.img 2>stderr.txt";
    Outcome run;
    run.out = CaptureCommand(command, &run.status);
    run.err = ReadFile("stderr.txt");
    fs::remove("stderr.txt");
    return run;
  }
};

TEST_F(JobsTest, EightAtOnceGiveWhatOneAfterAnotherGives) {
  for (const std::string options :
       {"-d -o out", "-d -c -o out", "-c -o out", "-l", "-t", "-q -d -o out", "--json -d -o out"}) {
    SCOPED_TRACE(options);
    const std::time_t began = std::time(nullptr);
    const Outcome one = Kestra(options, 1);
    const auto one_tree = Tree("out", began);
    fs::remove_all("out");
    const Outcome eight = Kestra(options, 8);
    const auto eight_tree = Tree("out", began);
    fs::remove_all("out");
    EXPECT_EQ(eight.out, one.out);
    EXPECT_EQ(eight.err, one.err);
    EXPECT_EQ(eight.status, one.status);
    EXPECT_EQ(eight_tree.size(), one_tree.size());
    EXPECT_EQ(Differences(one_tree, eight_tree), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty("tmp")) << "a temporary file was left";
    // The batch has a failure of every kind, and every kind of image.
    EXPECT_EQ(one.status, 1);
    EXPECT_NE(one.err.find("junk.img: not a floppy image"), std::string::npos) << one.err;
    const bool per_image = options.find("-d") != std::string::npos;
    const bool converts = options.find("-c") != std::string::npos;
    if (per_image && !converts) {
      // The first image of the name has it, and the second the ~2.
      const auto has = [&one_tree](const std::string& path, const std::string& bytes) {
        const auto found = one_tree.find(path);
        return found != one_tree.end() &&
               found->second.find(" hash " + std::to_string(std::hash<std::string>{}(bytes)) +
                                  " ") != std::string::npos;
      };
      EXPECT_TRUE(has("disk/A.TXT", "image 1\n"));
      EXPECT_TRUE(has("disk~2/A.TXT", "image 2\n"));
    }
    EXPECT_EQ(one_tree.count("msd/DOCS/DEEP/B.BIN"), per_image && !converts ? 1u : 0u);
    EXPECT_EQ(one_tree.count("packed.IMA"), converts ? 1u : 0u);
  }
}

// An image an earlier image of the run makes (a converted .IMA, an image
// extracted from an image) is found and read as one image after another
// finds it: the search waits where an earlier image may still be writing.
TEST_F(JobsTest, AnImageMadeByAnEarlierOneIsFoundWhole) {
  // An image that holds an image.
  fs::create_directories("nest");
  ASSERT_TRUE(MakeImage("nest/INNER.IMG", "720"));
  WriteFile("inner.txt", "inside\n");
  ASSERT_TRUE(CopyIntoImage("nest/INNER.IMG", "inner.txt"));
  ASSERT_TRUE(MakeImage("outer.img", "1440"));
  ASSERT_TRUE(CopyTreeIntoImage("outer.img", "nest"));
  fs::remove_all("nest");
  for (const std::string arguments :
       {"-c -o out packed.img out/packed.IMA", "-c -o out packed.img msd.ddi 'out/*.IMA'",
        "-d -o out outer.img p1.img p2.img -r 'out/*.img'", "-d -o out outer.img out/outer"}) {
    SCOPED_TRACE(arguments);
    const auto run = [&](int jobs) {
      const std::time_t began = std::time(nullptr);
      Outcome outcome;
      outcome.out =
          CaptureCommand("cd " + ShellQuote(Dir().string()) + " && TMP=tmp TZ=UTC timeout 60 " +
                             ShellQuote(KestraBinary()) + " -j " + std::to_string(jobs) + " " +
                             arguments + " 2>&1",
                         &outcome.status);
      outcome.err = (Tree("out", began).size() > 0 ? "out: " : "") +
                    std::to_string(Tree("out", began).size());
      fs::remove_all("out");
      return outcome;
    };
    const Outcome one = run(1);
    const Outcome eight = run(8);
    EXPECT_EQ(eight.out, one.out);
    EXPECT_EQ(eight.err, one.err);
    EXPECT_EQ(eight.status, one.status);
    // The made image was found, and read.
    EXPECT_EQ(one.status, 0) << one.out;
  }
}

// kestra in a tmux window of 80 x 25 in the test's directory; the window
// stays after it ends, with a line that says so.
class Terminal {
 public:
  // Each on a socket of its own: a server just killed may still hold the
  // last one's while it goes, and a new session there would meet it.
  explicit Terminal(const fs::path& dir)
      : dir_(dir), socket_((dir / ("tmux-" + std::to_string(++made_) + ".sock")).string()) {}
  ~Terminal() { RunCommand(Tmux("kill-server") + " 2>/dev/null"); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Start(const std::string& arguments) const {
    const std::string command = "cd " + ShellQuote(dir_.string()) + " && TMP=tmp TZ=UTC " +
                                ShellQuote(KestraBinary()) + " " + arguments +
                                "; echo KESTRA-ENDED; sleep 600";
    return RunCommand(Tmux("-u -f /dev/null new-session -d -x 80 -y 25 -s run " +
                           ShellQuote("env -u NO_COLOR TERM=xterm-256color sh -c " +
                                      ShellQuote(command)))) == 0;
  }
  // The window with its colours; with history, every line that scrolled
  // out of it too.
  std::string Screen(bool history = false) const {
    return CaptureCommand(
        Tmux(std::string("capture-pane -p -e -t run") + (history ? " -S -" : "")));
  }
  // Waits for a screen other than before that shows the prompt or the end.
  std::string NextStop(const std::string& before) const {
    for (int i = 0; i < 300; ++i) {
      std::string now = Screen();
      if (now != before && (now.find("--More-- (q quits)") != std::string::npos ||
                            now.find("KESTRA-ENDED") != std::string::npos)) {
        return now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "no prompt and no end:\n" + Screen();
  }
  void Key(const std::string& key) const { RunCommand(Tmux("send-keys -t run " + key)); }

 private:
  std::string Tmux(const std::string& arguments) const {
    return "tmux -S " + ShellQuote(socket_) + " " + arguments;
  }

  static inline int made_ = 0;
  fs::path dir_;
  std::string socket_;
};

// A listing that pages waits for a key exactly where one image after
// another does, with the same screen, and goes on with the same lines.
TEST_F(JobsTest, APagingListingWaitsAsOneAfterAnotherDoes) {
  if (!HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  // Eighty files: a listing of more than three windows.
  ASSERT_TRUE(MakeImage("many.img", "1440"));
  for (int i = 1; i <= 80; ++i) WriteFile("many/FILE" + std::to_string(i) + ".TXT", "x");
  ASSERT_TRUE(CopyIntoImage("many.img", "many"));
  // Every screen where the pager waits, then the last one.
  std::map<int, std::vector<std::string>> stops;
  for (const int jobs : {1, 8}) {
    const Terminal terminal(Dir());
    ASSERT_TRUE(terminal.Start("-l -j " + std::to_string(jobs) +
                               " p0.img many.img p1.img packed.img msd.ddi p2.img p3.img"
                               " p4.img p5.img"));
    std::string shown;
    for (int stop = 0; stop < 20; ++stop) {
      shown = terminal.NextStop(shown);
      // Nothing more comes while the prompt waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ASSERT_EQ(terminal.Screen(), shown) << "the screen went on while the prompt waited";
      stops[jobs].push_back(shown);
      if (shown.find("KESTRA-ENDED") != std::string::npos) break;
      terminal.Key("x");
    }
  }
  EXPECT_GE(stops[1].size(), 4u) << "the listing did not page";
  EXPECT_EQ(stops[8], stops[1]);
}

// On a terminal the whole run, every line that scrolled by included, ends as
// one image after another ends it: each image's line where its bars stood,
// failures in red, and no bar left anywhere.
TEST_F(JobsTest, OnATerminalTheRunEndsAsOneAfterAnother) {
  if (!HaveCommand("tmux")) GTEST_SKIP() << "tmux is not installed";
  std::map<int, std::string> ends;
  for (const int jobs : {1, 8}) {
    fs::remove_all("out");
    const Terminal terminal(Dir());
    ASSERT_TRUE(terminal.Start("-d -o out -j " + std::to_string(jobs) +
                               " p0.img packed.img long.ddi msd.ddi damaged.img junk.img"
                               " a/disk.img b/disk.img p1.img p2.img p3.img"));
    ASSERT_NE(terminal.NextStop("").find("KESTRA-ENDED"), std::string::npos) << terminal.Screen();
    ends[jobs] = terminal.Screen(true);
  }
  EXPECT_NE(ends[1].find("packed.img: compressed image, extracted "), std::string::npos) << ends[1];
  EXPECT_NE(ends[1].find("\x1b[31mlong.ddi: DDI image, failed"), std::string::npos) << ends[1];
  EXPECT_EQ(ends[1].find("|---"), std::string::npos) << ends[1];
  EXPECT_EQ(ends[1].find("---|"), std::string::npos) << ends[1];
  EXPECT_EQ(ends[8], ends[1]);
}

}  // namespace

}  // namespace kestra
