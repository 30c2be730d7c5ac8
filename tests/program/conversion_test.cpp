// Compressed IMG and DDI images end to end: the real binary converts images
// encoded from mtools-made plain images, keeps them as NAME.IMA (/C) or
// extracts them through a temporary file; the screen order is checked on the
// in-memory console.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "console/console.h"
#include "tests/program/kestra_run.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/ddi_builder.h"
#include "tests/support/image_builder.h"
#include "tests/support/memory_screen.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// The kinds as their lines and files say them.
struct KindText {
  std::string suffix, waiting, success, failure;
};
const KindText kCompressed = {" is a compress IMG file.", "  Waiting for decompress it ...",
                              "  Decompressed successfully!", "  Decompressed failed!"};
const KindText kDdi = {" is a DDI file.", "  Waiting for change it to IMG file...",
                       "  Changed successfully!", "  Changed failed!"};

// One way of storing a plain image in a converted kind.
struct Encoding {
  const char* label;
  const KindText* kind;
  const char* plain_kilobytes;  // the mtools format the image starts from
  std::function<Bytes(const Bytes&)> encode;
};

const Encoding kEncodings[] = {
    {"CompressedLongForm", &kCompressed, "720",
     [](const Bytes& plain) { return EncodeCompressedImg(plain); }},
    {"CompressedShortFormWithExtraTracks", &kCompressed, "720",
     [](const Bytes& plain) {
       CimgOptions options;
       options.long_form = false;
       options.extra_tracks = 3;
       return EncodeCompressedImg(plain, options);
     }},
    {"DdiImType3", &kDdi, "720", [](const Bytes& plain) { return MakeImDdi(plain, 3); }},
    {"DdiImType4Partial", &kDdi, "1440",
     [](const Bytes& plain) { return MakeImDdi(plain, 4, 100); }},
    {"DdiMsd", &kDdi, "1440", [](const Bytes& plain) { return MakeMsdDdi(plain, 160, 36); }},
};

// Every regular file under root, by relative path: its size and a hash of
// its bytes (short enough to read in a failure message).
std::map<std::string, std::string> TreeContents(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const Bytes bytes = ReadFileBytes(entry.path().string());
    std::uint64_t hash = 14695981039346656037u;
    for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211u;
    files[fs::relative(entry.path(), root).string()] =
        std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
  }
  return files;
}

class ConversionTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory(Dir() / "tmp");
    SetEnv("TMP", (Dir() / "tmp").string());
    SetEnv("TEMP", std::nullopt);
  }
  void TearDown() override {
    for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
    TempDirTest::TearDown();
  }

  void SetEnv(const std::string& name, const std::optional<std::string>& value) {
    const char* before = std::getenv(name.c_str());
    saved_env_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }

  // A plain image with a few files and a subdirectory, built once per size.
  Bytes PlainImage(const std::string& kilobytes) {
    const fs::path image = Dir() / "cache" / (kilobytes + ".img");
    fs::create_directories(image.parent_path());
    if (!fs::exists(image)) {
      fs::create_directories(Dir() / "content" / "Sub Dir");
      WriteFile("content/README.TXT", "read me\n");
      WriteFile("content/A long file name.text", std::string(3000, 'L'));
      WriteFile("content/Sub Dir/DATA.BIN", std::string(20000, '\xE5') + "tail");
      EXPECT_TRUE(MakeImage(image.string(), kilobytes));
      EXPECT_TRUE(CopyTreeIntoImage(image.string(), (Dir() / "content").string()));
      fs::remove_all(Dir() / "content");
    }
    return ReadFileBytes(image.string());
  }

  void WriteImage(const fs::path& relative, const Bytes& bytes) {
    fs::create_directories((Dir() / relative).parent_path());
    ASSERT_TRUE(WriteFileBytes((Dir() / relative).string(), bytes));
  }

  std::string Here() const { return DosPath(Dir()); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

class EncodingTest : public ConversionTest, public ::testing::WithParamInterface<Encoding> {};

TEST_P(EncodingTest, KeepWritesTheImaByteEqualToThePlainImage) {
  SKIP_WITHOUT_MTOOLS();
  const Encoding& e = GetParam();
  const Bytes plain = PlainImage(e.plain_kilobytes);
  WriteImage("DISK.V1.IMG", e.encode(plain));
  WriteFile("DISK.V1.IMA", "an old conversion, to be replaced");

  for (const char* list : {"", "/L"}) {
    SCOPED_TRACE(*list ? "with /L" : "without /L");
    std::vector<std::string> arguments = {"DISK.V1.IMG", "/C"};
    if (*list) arguments.push_back(list);
    const KestraResult run = RunKestraBinary(arguments);
    EXPECT_EQ(run.status, 0);
    // Written as a line of its own on a plain stream; nothing is extracted.
    EXPECT_EQ(run.lines, (Lines{"  " + Here() + "\\DISK.V1.IMG" + e.kind->suffix, e.kind->waiting,
                                e.kind->success}));
    EXPECT_EQ(ReadFileBytes((Dir() / "DISK.V1.IMA").string()), plain);
  }
  EXPECT_TRUE(fs::is_empty(Dir() / "tmp"));
}

TEST_P(EncodingTest, WithoutKeepTheFilesComeOutAsFromThePlainImage) {
  SKIP_WITHOUT_MTOOLS();
  const Encoding& e = GetParam();
  const Bytes plain = PlainImage(e.plain_kilobytes);
  WriteImage("ref/PLAIN.IMG", plain);
  WriteImage("disks/DISK.IMG", e.encode(plain));
  fs::remove_all(Dir() / "cache");
  const auto before = TreeContents(Dir());

  const KestraResult reference = RunKestraBinary({"ref/PLAIN.IMG", "EXPECTED"});
  ASSERT_EQ(reference.status, 0);
  const KestraResult run = RunKestraBinary({"disks/DISK.IMG", "OUT", "/D"});
  EXPECT_EQ(run.status, 0);
  ASSERT_GE(run.lines.size(), 4u) << run.output;
  EXPECT_EQ(run.lines[0], "  " + Here() + "\\disks\\DISK.IMG" + e.kind->suffix);
  EXPECT_EQ(run.lines[1], e.kind->waiting);
  EXPECT_EQ(run.lines[2], e.kind->success);
  EXPECT_EQ(run.lines[3], "  Now Extract Files ...");
  EXPECT_EQ(run.lines[run.lines.size() - 2], "  Files Extracted successfully!");

  const auto extracted = TreeContents(Dir() / "OUT" / "DISK");
  EXPECT_EQ(extracted, TreeContents(Dir() / "EXPECTED"));
  EXPECT_EQ(extracted.size(), 3u);
  EXPECT_TRUE(fs::is_empty(Dir() / "tmp"));
  // Nothing new beside the images but the two destinations.
  auto after = TreeContents(Dir());
  std::erase_if(after, [](const auto& file) {
    return file.first.rfind("OUT/", 0) == 0 || file.first.rfind("EXPECTED/", 0) == 0;
  });
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncodingTest, ::testing::ValuesIn(kEncodings),
                         [](const auto& param_info) {
                           return std::string(param_info.param.label);
                         });

TEST_F(ConversionTest, ImagesElsewhereAreKeptInTheStartDirectory) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("720");
  WriteImage("far/away/ONE.IMG", EncodeCompressedImg(plain));
  WriteImage("far/away/TWO.IMG", MakeImDdi(plain, 3));
  WriteImage("far/away/THREE.IMG", plain);

  fs::create_directory(Dir() / "start");
  const KestraResult run = RunKestraBinary({"../far/away/*.IMG", "/C", "/L"}, "start");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFileBytes((Dir() / "start/ONE.IMA").string()), plain);
  EXPECT_EQ(ReadFileBytes((Dir() / "start/TWO.IMA").string()), plain);
  // A plain image is listed as without /C, and no IMA is made of it.
  EXPECT_FALSE(fs::exists(Dir() / "start/THREE.IMA"));
  EXPECT_FALSE(fs::exists(Dir() / "far/away/ONE.IMA"));
  EXPECT_NE(run.output.find("THREE.IMG is a uncompress IMG file.\n Now List Files ..."),
            std::string::npos)
      << run.output;
}

TEST_F(ConversionTest, KeepNeverWritesOverTheImageItself) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes packed = EncodeCompressedImg(PlainImage("720"));
  // NAME.IMA of an image called NAME.IMA is that image, in any letter case.
  for (const std::string image : {"DISK.IMA", "disk.ima"}) {
    SCOPED_TRACE(image);
    WriteImage(image, packed);
    const KestraResult run = RunKestraBinary({image, "/C"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.lines, (Lines{"  " + Here() + "\\" + image + kCompressed.suffix,
                                kCompressed.waiting, kCompressed.failure}));
    // NAME.IMA is the image itself, under its own spelling.
    EXPECT_EQ(run.errors,
              Lines{"kestra: " + (Dir() / image).string() + ": " + std::strerror(EBUSY)});
    EXPECT_EQ(ReadFileBytes((Dir() / image).string()), packed);
    fs::remove(Dir() / image);
  }
}

TEST_F(ConversionTest, AnOutputThatIsNoPlainImageFails) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("720");
  // More data sectors than the boot sector's total: every track is copied,
  // and the output is too long to be a plain image.
  Bytes longer = MakeImDdi(plain, 3);
  longer.insert(longer.end(), std::size_t{9} * 512, 0);
  WriteImage("LONG.DDI", longer);

  const KestraResult run = RunKestraBinary({"LONG.DDI", "OUT"});
  EXPECT_EQ(run.lines,
            (Lines{"  " + Here() + "\\LONG.DDI" + kDdi.suffix, kDdi.waiting, kDdi.failure}));
  EXPECT_FALSE(fs::exists(Dir() / "OUT" / "README.TXT"));
  EXPECT_TRUE(fs::is_empty(Dir() / "tmp"));

  // With /C no failed output is left, and an earlier LONG.IMA stays as it was.
  const KestraResult keep = RunKestraBinary({"LONG.DDI", "/C"});
  EXPECT_EQ(keep.lines.back(), kDdi.failure);
  EXPECT_FALSE(fs::exists(Dir() / "LONG.IMA"));
  WriteImage("LONG.IMA", plain);
  const KestraResult again = RunKestraBinary({"LONG.DDI", "/C"});
  EXPECT_EQ(again.lines.back(), kDdi.failure);
  EXPECT_EQ(ReadFileBytes((Dir() / "LONG.IMA").string()), plain);
}

// A TMP that names no directory gives way to the next candidate, TMPDIR here.
TEST_F(ConversionTest, UnusableTmpGivesWayToTmpdir) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("720");
  WriteImage("A.IMG", EncodeCompressedImg(plain));
  WriteImage("B.IMG", plain);
  WriteFile("not-a-dir", "x");
  fs::create_directory(Dir() / "tmpdir");
  SetEnv("TMPDIR", (Dir() / "tmpdir").string());
  for (const std::string& tmp : {(Dir() / "missing").string(), (Dir() / "not-a-dir").string()}) {
    SCOPED_TRACE(tmp);
    SetEnv("TMP", tmp);
    const KestraResult run = RunKestraBinary({"*.IMG", "/L"});
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_GE(run.lines.size(), 4u) << run.output;
    EXPECT_EQ(run.lines[0], "  " + Here() + "\\A.IMG" + kCompressed.suffix);
    EXPECT_EQ(run.lines[1], kCompressed.waiting);
    EXPECT_EQ(run.lines[2], kCompressed.success);
    EXPECT_EQ(run.errors, Lines{});
    EXPECT_TRUE(fs::is_empty(Dir() / "tmpdir"));
  }
}

TEST_F(ConversionTest, RefusedVariantsAreNoImages) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("720");
  Bytes bad_map = EncodeCompressedImg(plain);
  bad_map[16 + 5] = 2;
  Bytes bad_type = MakeImDdi(plain, 3);
  bad_type[10] = 5;
  // Whole, it would be a plain image behind a header of one track.
  bad_type.resize(bad_type.size() - 512);
  Bytes cut = EncodeCompressedImg(plain);
  cut.pop_back();
  WriteImage("BADMAP.IMG", bad_map);
  WriteImage("BADTYPE.IMG", bad_type);
  WriteImage("CUT.IMG", cut);
  const KestraResult run = RunKestraBinary({"*.IMG", "OUT"});
  EXPECT_EQ(run.lines, (Lines{"  " + Here() + "\\BADMAP.IMG is NOT a IMG nor DDI file!",
                              "  " + Here() + "\\BADTYPE.IMG is NOT a IMG nor DDI file!",
                              "  " + Here() + "\\CUT.IMG is NOT a IMG nor DDI file!"}));
}

TEST_F(ConversionTest, AnIncompressibleDiskConvertsExactly) {
  SKIP_WITHOUT_MTOOLS();
  // A megabyte of noise: the records run to well over a megabyte, so they are
  // read in many pieces, and most of them cross from one piece to the next.
  std::string noise(std::size_t{1024} * 1024, '\0');
  std::uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  WriteFile("content/NOISE.BIN", noise);
  fs::create_directories(Dir() / "cache");
  ASSERT_TRUE(MakeImage((Dir() / "cache/noise.img").string(), "1440"));
  ASSERT_TRUE(
      CopyIntoImage((Dir() / "cache/noise.img").string(), (Dir() / "content/NOISE.BIN").string()));
  const Bytes plain = ReadFileBytes((Dir() / "cache/noise.img").string());
  const Bytes packed = EncodeCompressedImg(plain);
  ASSERT_GT(packed.size(), plain.size() * 2 / 3);
  WriteImage("NOISE.IMG", packed);
  const KestraResult run = RunKestraBinary({"NOISE.IMG", "/C"});
  EXPECT_EQ(run.lines.back(), kCompressed.success) << run.output;
  EXPECT_TRUE(ReadFileBytes((Dir() / "NOISE.IMA").string()) == plain);
}

TEST_F(ConversionTest, A288MegabyteDiskConverts) {
  SKIP_WITHOUT_MTOOLS();
  ASSERT_TRUE(MakeImage((Dir() / "big.img").string(), "2880"));
  WriteFile("content/FILE.TXT", std::string(100000, 'b'));
  ASSERT_TRUE(CopyIntoImage((Dir() / "big.img").string(), (Dir() / "content/FILE.TXT").string()));
  const Bytes plain = ReadFileBytes((Dir() / "big.img").string());
  WriteImage("BIG.IMG", EncodeCompressedImg(plain));
  WriteImage("BIG.DDI", MakeMsdDdi(plain, 160, 72));
  const KestraResult run = RunKestraBinary({"BIG.*", "OUT", "/D"});
  EXPECT_EQ(run.status, 0);
  const auto extracted = TreeContents(Dir() / "OUT/BIG");
  ASSERT_EQ(extracted.size(), 1u);
  EXPECT_EQ(extracted.begin()->first, "FILE.TXT");
  EXPECT_EQ(extracted.begin()->second, TreeContents(Dir() / "content").at("FILE.TXT"));
  EXPECT_NE(run.output.find(kDdi.success), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(kCompressed.success), std::string::npos) << run.output;
}

// The run in-process on the in-memory screen: what stands where.
class ConversionScreenTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    InstallConsole(&screen_);
  }
  void TearDown() override {
    InstallConsole(nullptr);
    ConversionTest::TearDown();
  }

  void Run(const std::vector<std::string>& arguments, int expected_status = kExitSuccess) {
    std::vector<ShortString> args(arguments.begin(), arguments.end());
    std::vector<FailureReport> failures;
    EXPECT_EQ(RunKestra(args, &failures), expected_status);
  }

  // The row whose text starts with text; 0 when there is none.
  int RowStarting(const std::string& text) const {
    for (int row = 1; row <= screen_.Rows(); ++row) {
      if (screen_.RowText(row).rfind(text, 0) == 0) return row;
    }
    return 0;
  }

  MemoryScreen screen_{80, 50};
};

TEST_F(ConversionScreenTest, TheOutcomeIsWrittenOverTheWaitingLine) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("720");
  WriteImage("C.IMG", EncodeCompressedImg(plain));
  WriteImage("D.IMG", MakeImDdi(plain, 3));
  Run({"*.IMG", "/C"});
  for (const auto& [image, kind] : {std::pair{"C.IMG", &kCompressed}, std::pair{"D.IMG", &kDdi}}) {
    SCOPED_TRACE(image);
    const int kind_row = RowStarting("  " + Here() + "\\" + image + kind->suffix);
    ASSERT_NE(kind_row, 0);
    EXPECT_EQ(screen_.At(3, kind_row).foreground, kYellow);
    // The end of the longer waiting line stays visible.
    EXPECT_EQ(screen_.RowText(kind_row + 1),
              kind->success + kind->waiting.substr(kind->success.size()));
    EXPECT_EQ(screen_.At(3, kind_row + 1).foreground, kLightGreen);
    const auto after_success = static_cast<int>(kind->success.size()) + 1;
    EXPECT_EQ(screen_.At(after_success, kind_row + 1).foreground, kLightGreen);
  }
  // No bar is left behind.
  EXPECT_EQ(RowStarting(" |"), 0);
}

// Lets the process write files of at most limit bytes, with SIGXFSZ
// ignored, so that writes beyond fail like those on a full disk.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(ConversionScreenTest, AFailedDdiWriteEndsWithTheFailureLine) {
  SKIP_WITHOUT_MTOOLS();
  const Bytes plain = PlainImage("720");
  WriteImage("A.DDI", MakeImDdi(plain, 3));
  WriteImage("B.IMG", plain);
  {
    // Four whole tracks of 4608 bytes and part of a fifth fit.
    ScopedFileSizeLimit limit(20000);
    Run({"*.*", "/C", "/L"}, kExitFailure);
  }
  const int kind_row = RowStarting("  " + Here() + "\\A.DDI" + kDdi.suffix);
  ASSERT_NE(kind_row, 0);
  // The bar goes; the failure is written over the waiting line, whose end stays.
  EXPECT_EQ(screen_.RowText(kind_row + 1), std::string(kDdi.failure) + "nge it to IMG file...");
  EXPECT_EQ(screen_.RowText(kind_row + 2).substr(0, 12), "  " + Here().substr(0, 10));
  EXPECT_EQ(RowStarting(kDdi.success), 0);
}

}  // namespace

}  // namespace kestra
