// The real binary where the host tries to make it lose data: a .IMA that is
// a link to a file outside, a conversion that cannot be written whole, a
// signal or kill -9 while a temporary file is made (also on a file system
// without O_TMPFILE, as a library loaded into the program makes it), read-only
// files written twice, and standard output that cannot be written. Links
// planted in the destination lead to sentinels beside it.
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/program/kestra_script.h"
#include "tests/support/case_name.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

class WriterTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
  }

  // A 1.44 MB disk holding count files of 3000 bytes, its bytes.
  Bytes MakeDisk(const std::string& image, int count, char fill = 'a') {
    for (int i = 0; i < count; ++i) {
      WriteFile("content/FILE" + std::to_string(i) + ".TXT",
                std::string(3000, static_cast<char>(fill + i % 20)));
    }
    EXPECT_TRUE(MakeImage((Dir() / image).string(), "1440"));
    EXPECT_TRUE(CopyTreeIntoImage((Dir() / image).string(), (Dir() / "content").string()));
    fs::remove_all(Dir() / "content");
    return ReadFileBytes((Dir() / image).string());
  }

  Bytes Read(const std::string& relative) const {
    return ReadFileBytes((Dir() / relative).string());
  }

  // The names in a directory that a file under a temporary name would have.
  static Lines PendingNames(const fs::path& dir) {
    Lines names;
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.path().filename().string().starts_with(".kestra-")) {
        names.push_back(entry.path().string());
      }
    }
    return names;
  }
};

// --- a .IMA that is a link ----------------------------------------------------

struct LinkCase {
  const char* title;
  bool hard;          // a hard link, else a symbolic one
  const char* start;  // where kestra runs, below the test's directory
  const char* ima;    // the .IMA planted, below the test's directory
  Lines arguments;    // the compressed image is DISK.IMG in start
};

class ImaLinkTest : public WriterTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(ImaLinkTest, IsReplacedAndWhatItLedToStays) {
  const LinkCase& c = GetParam();
  fs::create_directories(Dir() / c.start);
  fs::create_directories(Dir() / "out");
  const Bytes plain = MakeDisk("plain.img", 3);
  ASSERT_TRUE(WriteFileBytes((Dir() / c.start / "DISK.IMG").string(), EncodeCompressedImg(plain)));
  WriteFile("victim", "PRECIOUS\n");
  if (c.hard) {
    fs::create_hard_link(Dir() / "victim", Dir() / c.ima);
  } else {
    fs::create_symlink(fs::relative(Dir() / "victim", (Dir() / c.ima).parent_path()),
                       Dir() / c.ima);
  }
  const KestraResult run = RunKestraBinary(c.arguments, (Dir() / c.start).string());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile("victim"), "PRECIOUS\n");
  EXPECT_FALSE(fs::is_symlink(Dir() / c.ima));
  EXPECT_EQ(Read(c.ima), plain);
}

INSTANTIATE_TEST_SUITE_P(
    Links, ImaLinkTest,
    ::testing::Values(
        LinkCase{"hard link, convert option",
                 true,
                 "cw",
                 "out/DISK.IMA",
                 {"-c", "-o", "../out", "DISK.IMG"}},
        LinkCase{"symbolic link, convert option",
                 false,
                 "cw",
                 "out/DISK.IMA",
                 {"-c", "-o", "../out", "DISK.IMG"}},
        LinkCase{"hard link, classic convert", true, "cw", "cw/DISK.IMA", {"DISK", "/C"}},
        LinkCase{"symbolic link, classic convert", false, "cw", "cw/DISK.IMA", {"DISK", "/C"}}),
    CaseName<LinkCase>);

// --- a conversion that cannot be written whole ---------------------------------

struct CutCase {
  const char* title;
  Lines arguments;   // S.IMG is the compressed image
  const char* ima;   // where its .IMA goes
  const char* line;  // a line the run shows, or ""
};

class CutConversionTest : public WriterTest, public ::testing::WithParamInterface<CutCase> {};

// 200 KB of the file-size limit: the 1.44 MB image is cut at 204,800 bytes.
TEST_P(CutConversionTest, KeepsTheEarlierImaAndGivesTheHostsReason) {
  const CutCase& c = GetParam();
  fs::create_directories(Dir() / "out");
  const Bytes plain = MakeDisk("plain.img", 3);
  ASSERT_TRUE(WriteFileBytes((Dir() / "S.IMG").string(), EncodeCompressedImg(plain)));
  const Bytes earlier = MakeDisk("earlier.img", 2, 'k');
  ASSERT_TRUE(WriteFileBytes((Dir() / c.ima).string(), earlier));
  const KestraResult run =
      RunKestraScript({"", "exec prlimit --fsize=204800 -- \"$@\"", 60}, c.arguments);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_EQ(Read(c.ima), earlier) << "the earlier .IMA did not stay";
  EXPECT_EQ(run.errors, Lines{"kestra: " + (Dir() / c.ima).string() + ": " + std::strerror(EFBIG)})
      << run.output;
  if (*c.line != '\0') {
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), c.line), run.lines.end()) << run.output;
  }
  EXPECT_EQ(PendingNames(Dir()), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    Limits, CutConversionTest,
    ::testing::Values(CutCase{"convert option", {"-c", "-o", "out", "S.IMG"}, "out/S.IMA", ""},
                      CutCase{
                          "classic convert", {"S.IMG", "/C"}, "S.IMA", "  Decompressed failed!"}),
    CaseName<CutCase>);

// --- signals and kill -9 while a temporary image is made -----------------------

// The status a run killed by SIGKILL is given here.
constexpr int kKilled = 77;

struct SignalCase {
  const char* title;
  int signal;
  bool unnamed;  // O_TMPFILE as the file system has it, else refused
  Lines arguments;
};

class TemporaryFileSignalTest : public WriterTest,
                                public ::testing::WithParamInterface<SignalCase> {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    if (IsSkipped()) return;
    plain_ = MakeDisk("DISK.IMG", 40);
    ASSERT_TRUE(WriteFileBytes((Dir() / "PACKED.IMG").string(), EncodeCompressedImg(plain_)));
    fs::create_directory(Dir() / "tmp");
  }

  // Runs kestra with standard input half fed from PACKED.IMG, so that it
  // stays in the middle of writing its temporary copy; once the temporary
  // file is there (a name in tmp, or an unnamed file among its descriptors),
  // sends the signal. The status is the run's; 96 when a temporary file had
  // a name although the file system makes unnamed ones, 97 when none came.
  KestraResult RunSignalled(const SignalCase& c) {
    const std::string preload = c.unnamed ? "" : NoUnnamedFilesPreload() + " ";
    const std::string made = c.unnamed
                                 ? "ls -l /proc/$pid/fd 2>/dev/null | grep -q '/tmp/#.*(deleted)'"
                                 : "[ -n \"$(ls -A tmp)\" ]";
    const std::string script =
        // A job in the background starts with SIGINT and SIGQUIT ignored.
        "mkfifo feed; TMP=\"$PWD/tmp\" " + preload +
        "env --default-signal=INT,QUIT \"$@\" <feed >/dev/null & pid=$!; " +
        "exec 3>feed; head -c 100000 PACKED.IMG >&3; i=0; until " + made +
        "; do i=$((i+1)); [ $i -gt 2000 ] && { kill -KILL $pid; exit 97; }; sleep 0.01; done; " +
        (c.unnamed ? "[ -z \"$(ls -A tmp)\" ] || { kill -KILL $pid; exit 96; }; " : "") + "kill -" +
        std::to_string(c.signal) + " $pid; wait $pid; s=$?; exec 3>&-; rm feed; " +
        // 137 is the test's own time limit.
        "[ $s = 137 ] && s=" + std::to_string(kKilled) + "; exit $s";
    return RunKestraScript({"", script, 60}, c.arguments);
  }

  Bytes plain_;
};

TEST_P(TemporaryFileSignalTest, LeavesNoTemporaryFileAndNoCutFile) {
  const SignalCase& c = GetParam();
  const KestraResult run = RunSignalled(c);
  ASSERT_NE(run.status, 97) << "no temporary file came";
  ASSERT_NE(run.status, 96) << "a temporary file had a name";
  EXPECT_EQ(run.status, c.signal == SIGKILL ? kKilled : 128 + c.signal) << run.output;
  if (c.signal == SIGKILL && !c.unnamed) {
    // Only the way without O_TMPFILE leaves something, and a later run that
    // makes a temporary file there removes it.
    EXPECT_FALSE(fs::is_empty(Dir() / "tmp"));
    const KestraResult later = RunKestraScript(
        {"", "TMP=\"$PWD/tmp\" " + NoUnnamedFilesPreload() + " \"$@\"", 60}, {"-l", "PACKED.IMG"});
    EXPECT_EQ(later.status, 0) << later.output;
  }
  EXPECT_TRUE(fs::is_empty(Dir() / "tmp")) << "a temporary file was left";
  EXPECT_EQ(PendingNames(Dir()), Lines{});
  // What stands under a real name is whole.
  if (fs::exists(Dir() / "out")) {
    for (const auto& entry : fs::directory_iterator(Dir() / "out")) {
      if (entry.path().extension() == ".IMA") {
        EXPECT_EQ(ReadFileBytes(entry.path().string()), plain_) << entry.path();
      }
    }
  }
}

std::vector<SignalCase> SignalCases() {
  std::vector<SignalCase> cases;
  const int ending[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                        SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
  static std::vector<std::string> titles;
  titles.reserve(64);
  for (const int signal_number : ending) {
    titles.push_back(std::string("named, ") + sigabbrev_np(signal_number));
    cases.push_back({titles.back().c_str(), signal_number, false, {"-l", "-"}});
  }
  titles.push_back("unnamed, INT");
  cases.push_back({titles.back().c_str(), SIGINT, true, {"-l", "-"}});
  titles.push_back("unnamed, KILL");
  cases.push_back({titles.back().c_str(), SIGKILL, true, {"-l", "-"}});
  // Sixteen workers making temporary images and .IMA files beside the one
  // that waits for its input.
  Lines many = {"-j", "16", "-c", "-o", "out", "-"};
  for (int i = 0; i < 15; ++i) many.push_back("PACKED.IMG");
  titles.push_back("named, sixteen at once, TERM");
  cases.push_back({titles.back().c_str(), SIGTERM, false, many});
  titles.push_back("named, sixteen at once, KILL");
  cases.push_back({titles.back().c_str(), SIGKILL, false, many});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, TemporaryFileSignalTest, ::testing::ValuesIn(SignalCases()),
                         CaseName<SignalCase>);

// --- read-only files ------------------------------------------------------------

struct ReadOnlyCase {
  const char* title;
  Lines first;   // a run before, or empty
  Lines second;  // the run looked at
  int status;
};

class ReadOnlyTest : public WriterTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

// Two disks of one set carry the same read-only SETUP.INF.
TEST_P(ReadOnlyTest, TheSameBytesAgainAreNoFailure) {
  for (const char* disk : {"DISK1.IMG", "DISK2.IMG"}) {
    WriteFile("content/SETUP.INF", "[setup]\nsame on every disk\n");
    WriteFile(std::string("content/") + (disk[4] == '1' ? "ONE.TXT" : "TWO.TXT"), disk);
    ASSERT_TRUE(MakeImage((Dir() / disk).string(), "1440"));
    ASSERT_TRUE(CopyTreeIntoImage((Dir() / disk).string(), (Dir() / "content").string()));
    ASSERT_TRUE(SetImageAttr((Dir() / disk).string(), "+r", "::SETUP.INF"));
    fs::remove_all(Dir() / "content");
  }
  const ReadOnlyCase& c = GetParam();
  if (!c.first.empty()) {
    ASSERT_EQ(RunKestraBinary(c.first).status, 0);
  }
  const KestraResult run = RunKestraBinary(c.second);
  EXPECT_EQ(run.status, c.status) << run.output;
  EXPECT_EQ(ReadFile("out/SETUP.INF"), "[setup]\nsame on every disk\n");
  EXPECT_EQ(fs::status(Dir() / "out/SETUP.INF").permissions() & fs::perms::owner_write,
            fs::perms::none);
  EXPECT_FALSE(fs::exists(Dir() / "out/SETUP~2.INF"));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, ReadOnlyTest,
    ::testing::Values(
        ReadOnlyCase{"two disks, one run", {}, {"-o", "out", "DISK1.IMG", "DISK2.IMG"}, 0},
        ReadOnlyCase{"two disks, classic", {}, {"DISK?.IMG", "out"}, 0},
        ReadOnlyCase{
            "the same disk again", {"-o", "out", "DISK1.IMG"}, {"-o", "out", "DISK1.IMG"}, 0},
        // The classic command line keeps its line for a read-only file
        // that was there before.
        ReadOnlyCase{
            "the same disk again, classic", {"DISK1.IMG", "out"}, {"DISK1.IMG", "out"}, 1}),
    CaseName<ReadOnlyCase>);

TEST_F(WriterTest, TheLinuxCommandLineReplacesAReadOnlyFileThatWasThere) {
  WriteFile("content/A.TXT", "new a");
  ASSERT_TRUE(MakeImage((Dir() / "DISK.IMG").string(), "720"));
  ASSERT_TRUE(CopyTreeIntoImage((Dir() / "DISK.IMG").string(), (Dir() / "content").string()));
  WriteFile("out/A.TXT", "old, read-only");
  fs::permissions(Dir() / "out/A.TXT", fs::perms::owner_read);
  const KestraResult run = RunKestraBinary({"-o", "out", "DISK.IMG"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile("out/A.TXT"), "new a");
}

// Where the kernel links no file by its descriptor alone, every file gets
// its name through /proc, whole, also over a file that stood there.
TEST_F(WriterTest, FilesAreNamedWhereTheKernelLinksNoneByItsDescriptor) {
  MakeDisk("DISK.IMG", 12);
  WriteFile("out/DISK/FILE3.TXT", "stood there");
  const KestraResult run = RunKestraScript({"", NoLinkByDescriptorPreload() + " \"$@\"", 30},
                                           {"-d", "-o", "out", "DISK.IMG"});
  EXPECT_EQ(run.status, 0) << run.output;
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(ReadFile("out/DISK/FILE" + std::to_string(i) + ".TXT"),
              std::string(3000, static_cast<char>('a' + i % 20)))
        << i;
  }
  EXPECT_EQ(PendingNames(Dir() / "out"), Lines{});
}

// --- standard output --------------------------------------------------------------

struct OutputCase {
  const char* title;
  const char* script;  // sh text around "$@"
  Lines arguments;
  int status;
  const char* reason;  // the last line of standard error, after "kestra: standard output: "
};

class StandardOutputTest : public WriterTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(StandardOutputTest, AWriteThatFailsFailsTheRun) {
  const OutputCase& c = GetParam();
  fs::create_directory(Dir() / "many");
  MakeDisk("many/A.IMG", 60);
  // Far more lines than a pipe holds.
  for (const char* copy : {"B", "C", "D", "E", "F", "G", "H"}) {
    fs::copy_file(Dir() / "many/A.IMG", Dir() / "many" / (std::string(copy) + ".IMG"));
  }
  const KestraResult run = RunKestraScript({"", c.script, 60}, c.arguments);
  EXPECT_EQ(run.status, c.status) << run.output;
  if (*c.reason != '\0') {
    ASSERT_FALSE(run.errors.empty());
    EXPECT_EQ(run.errors.back(), std::string("kestra: standard output: ") + c.reason);
  } else {
    EXPECT_EQ(run.errors, Lines{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, StandardOutputTest,
    ::testing::Values(
        OutputCase{
            "full device", "\"$@\" >/dev/full", {"-l", "many/"}, 1, "No space left on device"},
        OutputCase{"closed", "\"$@\" >&-", {"-l", "many/"}, 1, "Bad file descriptor"},
        OutputCase{"json on a full device",
                   "\"$@\" >/dev/full",
                   {"--json", "-l", "many/"},
                   1,
                   "No space left on device"},
        OutputCase{"classic on a full device",
                   "\"$@\" >/dev/full",
                   {"many/*.IMG", "/L"},
                   1,
                   "No space left on device"},
        OutputCase{
            "help on a full device", "\"$@\" >/dev/full", {"--help"}, 1, "No space left on device"},
        // A reader gone ends the run as SIGPIPE does, also where it is ignored.
        OutputCase{"reader gone",
                   "{ \"$@\"; echo $? >status; } | head -c 1 >/dev/null; exit $(cat status)",
                   {"-l", "many/", "many/", "many/", "many/", "many/", "many/", "many/", "many/"},
                   141,
                   ""},
        OutputCase{
            "reader gone, SIGPIPE ignored",
            "trap '' PIPE; { \"$@\"; echo $? >status; } | head -c 1 >/dev/null; exit $(cat status)",
            {"-l", "many/", "many/", "many/", "many/", "many/", "many/", "many/", "many/"},
            141,
            ""}),
    CaseName<OutputCase>);

// --json into a full file system: the run must not end as if all went out.
TEST_F(WriterTest, JsonIntoAFullFileSystemFailsTheRun) {
  if (!CanMountPrivately()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  fs::create_directory(Dir() / "many");
  MakeDisk("many/A.IMG", 60);
  fs::create_directory(Dir() / "small");
  const KestraResult run = RunKestraScript(
      {"unshare -m", "mount -t tmpfs -o size=16k tmpfs small || exit 99; \"$@\" >small/out.json",
       60},
      {"--json", "-l", "many/", "many/", "many/", "many/"});
  EXPECT_EQ(run.status, 1) << run.output;
  ASSERT_FALSE(run.errors.empty());
  EXPECT_EQ(run.errors.back(), "kestra: standard output: No space left on device");
}

}  // namespace

}  // namespace kestra
