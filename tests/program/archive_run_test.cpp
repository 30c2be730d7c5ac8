// Images kept in archives, end to end: archives made by zip, 7zz, tar,
// gzip, xz, bzip2 and zstd from plain, compressed and DDI images built with
// mtools. Each member's extraction, listing and /C equal those of the same
// image unpacked (beside it, in a folder named like the archive); the
// hostile archives each end with their line and the next member goes on.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/program/kestra_script.h"
#include "tests/program/tree_snapshot.h"
#include "tests/support/case_name.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/ddi_builder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

struct Member {
  std::string shown;  // after the archive's directory: "GAMES.ZIP\PLAIN.IMA"
  std::string image;  // the image it was made from
  std::string place;  // where /D puts it, below the destination
};

struct PackCase {
  std::string title;
  std::string tool;     // the case is skipped by name without it
  std::string make;     // run beside the images, which it packs into archive
  std::string archive;  // what it makes
  std::vector<Member> members;
};

// Three images (plain, compressed, DDI) of the same disk.
const char* const kImages[] = {"PLAIN.IMA", "PACKED.IMG", "DISK.DDI"};

const PackCase kPackCases[] = {
    {"Zip",
     "zip",
     "zip -q GAMES.ZIP DISK.DDI PACKED.IMG PLAIN.IMA",
     "GAMES.ZIP",
     {{"GAMES.ZIP\\DISK.DDI", "DISK.DDI", "GAMES/DISK"},
      {"GAMES.ZIP\\PACKED.IMG", "PACKED.IMG", "GAMES/PACKED"},
      {"GAMES.ZIP\\PLAIN.IMA", "PLAIN.IMA", "GAMES/PLAIN"}}},
    {"SevenZip",
     "7zz",
     "7zz a -bd -bb0 SET.7Z DISK.DDI PACKED.IMG PLAIN.IMA >/dev/null",
     "SET.7Z",
     {{"SET.7Z\\DISK.DDI", "DISK.DDI", "SET/DISK"},
      {"SET.7Z\\PACKED.IMG", "PACKED.IMG", "SET/PACKED"},
      {"SET.7Z\\PLAIN.IMA", "PLAIN.IMA", "SET/PLAIN"}}},
    {"TarGz",
     "tar",
     "tar -czf SET.TAR.GZ DISK.DDI PLAIN.IMA",
     "SET.TAR.GZ",
     {{"SET.TAR.GZ\\DISK.DDI", "DISK.DDI", "SET/DISK"},
      {"SET.TAR.GZ\\PLAIN.IMA", "PLAIN.IMA", "SET/PLAIN"}}},
    {"Gzip",
     "gzip",
     "gzip -c PLAIN.IMA > PLAIN.IMA.GZ",
     "PLAIN.IMA.GZ",
     {{"PLAIN.IMA.GZ\\PLAIN.IMA", "PLAIN.IMA", "PLAIN"}}},
    {"Xz",
     "xz",
     "xz -c PACKED.IMG > PACKED.IMG.XZ",
     "PACKED.IMG.XZ",
     {{"PACKED.IMG.XZ\\PACKED.IMG", "PACKED.IMG", "PACKED"}}},
    {"Bzip2",
     "bzip2",
     "bzip2 -c DISK.DDI > DISK.DDI.BZ2",
     "DISK.DDI.BZ2",
     {{"DISK.DDI.BZ2\\DISK.DDI", "DISK.DDI", "DISK"}}},
    {"Zstd",
     "zstd",
     "zstd -q PLAIN.IMA -o PLAIN.IMA.ZST",
     "PLAIN.IMA.ZST",
     {{"PLAIN.IMA.ZST\\PLAIN.IMA", "PLAIN.IMA", "PLAIN"}}},
    {"Imz",
     "zip",
     "zip -q WINIMAGE.IMZ PLAIN.IMA",
     "WINIMAGE.IMZ",
     {{"WINIMAGE.IMZ\\PLAIN.IMA", "PLAIN.IMA", "WINIMAGE"}}},
    {"ZipInsideZip",
     "zip",
     "zip -q INNER.ZIP PACKED.IMG && zip -q OUTER.ZIP INNER.ZIP && rm INNER.ZIP",
     "OUTER.ZIP",
     {{"OUTER.ZIP\\INNER.ZIP\\PACKED.IMG", "PACKED.IMG", "OUTER/INNER/PACKED"}}},
};

std::string Slashed(std::string path) {
  for (char& c : path) c = c == '\\' ? '/' : c;
  return path;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every regular file under root, by relative path, with its bytes.
std::map<std::string, Bytes> TreeFiles(const fs::path& root) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), root).string()] = ReadFileBytes(entry.path().string());
    }
  }
  return files;
}

// What the run said about each image: its kind line and the lines up to the
// next one.
std::map<std::string, Lines> ImageBlocks(const Lines& lines) {
  std::map<std::string, Lines> blocks;
  Lines* current = nullptr;
  for (const std::string& line : lines) {
    const bool kind = line.rfind("  C:", 0) == 0 && line.size() > 5 &&
                      line.compare(line.size() - 5, 5, "file.") == 0;
    if (kind) {
      current = &blocks[line];
    } else if (current != nullptr) {
      current->push_back(line);
    }
  }
  return blocks;
}

class ArchiveRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SKIP_WITHOUT_MTOOLS();
    fs::create_directories(Dir() / "tmp");
    fs::create_directories(Dir() / "content/SUB");
    WriteFile("content/README.TXT", "read me\n");
    WriteFile("content/A long file name.text", std::string(3000, 'L'));
    WriteFile("content/SUB/DATA.BIN", std::string(20000, '\xE5'));
    const std::string plain = (Dir() / "PLAIN.IMA").string();
    ASSERT_TRUE(MakeImage(plain, "720"));
    ASSERT_TRUE(CopyTreeIntoImage(plain, (Dir() / "content").string()));
    fs::remove_all(Dir() / "content");
    plain_ = ReadFileBytes(plain);
    ASSERT_TRUE(WriteFileBytes((Dir() / "PACKED.IMG").string(), EncodeCompressedImg(plain_)));
    ASSERT_TRUE(WriteFileBytes((Dir() / "DISK.DDI").string(), MakeImDdi(plain_, 3)));
  }

  // kestra in dir (below the test's directory) with TMP in the test's own.
  KestraResult Run(const std::string& dir, const std::vector<std::string>& arguments) {
    const ScriptRun how{"", "TMP=" + ShellQuote(DosPath(Dir() / "tmp")) + " \"$@\"", 30};
    KestraResult run = RunKestraScript(how, arguments, (Dir() / dir).string());
    EXPECT_NE(run.status, 124) << "no end in time: kestra " << arguments[0];
    EXPECT_TRUE(fs::is_empty(Dir() / "tmp")) << "a temporary file was left\n" << run.output;
    return run;
  }

  void Shell(const std::string& dir, const std::string& command) {
    ASSERT_EQ(RunCommand("cd " + ShellQuote((Dir() / dir).string()) + " && " + command), 0)
        << command;
  }

  Bytes plain_;
};

class PackTest : public ArchiveRunTest, public ::testing::WithParamInterface<PackCase> {
 protected:
  // The archive in "a"; in "b" the same images unpacked, each at its shown
  // path (b/GAMES.ZIP/PLAIN.IMA).
  void SetUp() override {
    ArchiveRunTest::SetUp();
    if (IsSkipped()) return;
    const PackCase& c = GetParam();
    if (!HaveCommand(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    fs::create_directories(Dir() / "a");
    for (const char* image : kImages) fs::copy_file(Dir() / image, Dir() / "a" / image);
    Shell("a", c.make);
    for (const char* image : kImages) fs::remove(Dir() / "a" / image);
    for (const Member& m : c.members) {
      const fs::path unpacked = Dir() / "b" / Slashed(m.shown);
      fs::create_directories(unpacked.parent_path());
      fs::copy_file(Dir() / m.image, unpacked);
    }
  }

  // The unpacked images' folder as a pattern: "GAMES.ZIP\*.*".
  std::string UnpackedPattern() const {
    const std::string& shown = GetParam().members[0].shown;
    return shown.substr(0, shown.rfind('\\')) + "\\*.*";
  }

  // Runs the archive in "a" and its unpacked images in "b" the same way: the
  // same lines about each image, paths aside.
  void ExpectTheSameAsUnpacked(const std::vector<std::string>& options) {
    std::vector<std::string> packed_args = {GetParam().archive};
    std::vector<std::string> unpacked_args = {UnpackedPattern()};
    packed_args.insert(packed_args.end(), options.begin(), options.end());
    unpacked_args.insert(unpacked_args.end(), options.begin(), options.end());
    const KestraResult packed = Run("a", packed_args);
    const KestraResult unpacked = Run("b", unpacked_args);
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.errors, unpacked.errors);
    EXPECT_EQ(packed.lines.at(0),
              "  " + DosPath(Dir() / "a") + "\\" + GetParam().archive + " is an archive.");
    Lines packed_lines;
    for (const std::string& line : packed.lines) {
      packed_lines.push_back(Replaced(line, DosPath(Dir() / "a"), DosPath(Dir() / "b")));
    }
    const auto blocks = ImageBlocks(packed_lines);
    EXPECT_EQ(blocks, ImageBlocks(unpacked.lines)) << packed.output << unpacked.output;
    EXPECT_EQ(blocks.size(), GetParam().members.size()) << packed.output;
  }
};

TEST_P(PackTest, ExtractionEqualsTheUnpackedImages) {
  ExpectTheSameAsUnpacked({"OUT"});
  EXPECT_EQ(TreeFiles(Dir() / "a/OUT"), TreeFiles(Dir() / "b/OUT"));
  EXPECT_EQ(TreeFiles(Dir() / "a/OUT").size(), 3u);
}

TEST_P(PackTest, PerImageDirectoriesAreNamedAfterArchiveAndMember) {
  const TreeSnapshot before = SnapshotTree(Dir() / "a");
  const KestraResult run = Run("a", {GetParam().archive, "OUT", "/D"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Run("b", {UnpackedPattern(), "REF"}).status, 0);
  for (const Member& m : GetParam().members) {
    SCOPED_TRACE(m.shown);
    const auto files = TreeFiles(Dir() / "a/OUT" / m.place);
    EXPECT_EQ(files, TreeFiles(Dir() / "b/REF"));
    EXPECT_EQ(files.size(), 3u) << run.output;
  }
  EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir() / "a")), {"OUT/"}), Lines{});
}

TEST_P(PackTest, ListingEqualsTheUnpackedImages) {
  ExpectTheSameAsUnpacked({"/L"});
}

TEST_P(PackTest, ConvertKeepsTheImaNamedAfterTheMember) {
  ExpectTheSameAsUnpacked({"/C"});
  for (const Member& m : GetParam().members) {
    SCOPED_TRACE(m.shown);
    const std::string ima = m.image.substr(0, m.image.find('.')) + ".IMA";
    if (m.image == "PLAIN.IMA") {
      EXPECT_FALSE(fs::exists(Dir() / "a/PLAIN.IMA"));
    } else {
      EXPECT_EQ(ReadFileBytes((Dir() / "a" / ima).string()), plain_);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, PackTest, ::testing::ValuesIn(kPackCases), CaseName<PackCase>);

// An archive with a fault: the line it must end with, and the member after
// it that must still come out ("" when none follows).
struct HostileCase {
  std::string title;
  std::string tool;
  std::string make;  // beside the three images
  std::string archive;
  std::string line;  // after the archive's directory
  std::string next_member;
};

const HostileCase kHostileCases[] = {
    {"MemberOverTheLimit", "zip",
     "head -c 70000000 /dev/zero > BIG.IMA && zip -q BIG.ZIP BIG.IMA PLAIN.IMA", "BIG.ZIP",
     "BIG.ZIP\\BIG.IMA: member larger than the 64 MB limit", "BIG.ZIP\\PLAIN.IMA"},
    // A few hundred KB that unpack far beyond the limit, with no size to go by.
    {"Bomb", "gzip", "yes | head -c 100000000 | gzip -c > BOMB.IMA.GZ", "BOMB.IMA.GZ",
     "BOMB.IMA.GZ\\BOMB.IMA: member larger than the 64 MB limit", ""},
    // A header that says 1000 bytes for data of three megabytes.
    {"DeclaredSizeLies", "zip",
     "yes | head -c 3000000 > Y.IMA && zip -q LIE.ZIP Y.IMA && "
     "printf '\\350\\003\\000\\000' | dd of=LIE.ZIP bs=1 seek=22 conv=notrunc 2>/dev/null",
     "LIE.ZIP", "LIE.ZIP\\Y.IMA: damaged or truncated archive", ""},
    {"EncryptedZipMember", "zip",
     "zip -q -P secret LOCKED.ZIP PLAIN.IMA && zip -q LOCKED.ZIP PACKED.IMG", "LOCKED.ZIP",
     "LOCKED.ZIP\\PLAIN.IMA: encrypted member", "LOCKED.ZIP\\PACKED.IMG"},
    {"EncryptedSevenZipHeaders", "7zz",
     "7zz a -bd -bb0 -psecret -mhe=on HIDDEN.7Z PLAIN.IMA >/dev/null", "HIDDEN.7Z",
     "HIDDEN.7Z: encrypted member", ""},
    {"TruncatedZip", "zip",
     "head -c 200000 /dev/urandom > NOISE.IMA && zip -q WHOLE.ZIP NOISE.IMA && "
     "head -c 100000 WHOLE.ZIP > CUT.ZIP",
     "CUT.ZIP", "CUT.ZIP\\NOISE.IMA: damaged or truncated archive", ""},
    {"TruncatedXz", "xz",
     "xz -c PLAIN.IMA > W.XZ && head -c $(($(stat -c %s W.XZ) / 2)) W.XZ > CUT.IMA.XZ",
     "CUT.IMA.XZ", "CUT.IMA.XZ: damaged or truncated archive", ""},
    {"TruncatedSevenZip", "7zz",
     "7zz a -bd -bb0 WHOLE.7Z PLAIN.IMA >/dev/null && head -c 300 WHOLE.7Z > CUT.7Z", "CUT.7Z",
     "CUT.7Z: damaged or truncated archive", ""},
    // Coders whose dictionary would take 96 MB, whatever little data follows.
    {"SevenZipDictionaryOverTheLimit", "7zz",
     "head -c 70000000 /dev/zero > PAD.BIN && "
     "7zz a -bd -bb0 -md=128m BIGDICT.7Z PLAIN.IMA PAD.BIN >/dev/null && rm PAD.BIN",
     "BIGDICT.7Z", "BIGDICT.7Z: needs more than 64 MB of memory to unpack", ""},
    // A zip member packed with PPMd whose model would take 256 MB (its first
    // two bytes say so; 7zz writes 32 MB, and the bytes are raised here).
    {"ZipPpmdModelOverTheLimit", "7zz",
     "7zz a -bd -bb0 -tzip -mm=PPMd PPMD.ZIP PLAIN.IMA >/dev/null && "
     "printf '\\xff\\x0f' | dd of=PPMD.ZIP bs=1 seek=39 conv=notrunc status=none",
     "PPMD.ZIP", "PPMD.ZIP: needs more than 64 MB of memory to unpack", ""},
    {"TenThousandMembers", "zip",
     "mkdir m && cd m && seq -w 1 10001 | xargs touch && zip -q -r ../MANY.ZIP .", "MANY.ZIP",
     "MANY.ZIP: more than 10000 members", ""},
};

class HostileTest : public ArchiveRunTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileTest, EndsWithItsLineAndWritesNothingElsewhere) {
  const HostileCase& c = GetParam();
  if (!HaveCommand(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  fs::create_directories(Dir() / "a");
  for (const char* image : kImages) fs::copy_file(Dir() / image, Dir() / "a" / image);
  Shell("a", c.make);
  WriteFile("a/SENTINEL", "beside the destination");
  const TreeSnapshot before = SnapshotTree(Dir());
  for (const char* option : {"", "/L", "/C"}) {
    SCOPED_TRACE(*option ? option : "extraction");
    std::vector<std::string> arguments = {c.archive, "OUT"};
    if (*option) arguments.push_back(option);
    const KestraResult run = Run("a", arguments);
    // The run fails, and standard error says where and why.
    EXPECT_EQ(run.status, 1);
    const std::string here = "  " + DosPath(Dir() / "a") + "\\";
    const Lines& lines = run.lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), here + c.line), lines.end()) << run.output;
    const std::string report =
        "kestra: " + (Dir() / "a").string() + "/" + Replaced(c.line, "\\", "/");
    EXPECT_NE(std::find(run.errors.begin(), run.errors.end(), report), run.errors.end())
        << report << " not in\n"
        << ::testing::PrintToString(run.errors);
    if (!c.next_member.empty()) {
      EXPECT_NE(run.output.find(here + c.next_member + " is a "), std::string::npos) << run.output;
    }
    // /C may keep the member after the fault as PACKED.IMA.
    EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())), {"a/OUT/", "a/PACKED.IMA"}),
              Lines{});
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileTest, ::testing::ValuesIn(kHostileCases),
                         CaseName<HostileCase>);

// Member names that would climb out, start at the root, name a drive or
// nothing at all: each becomes safe components, and nothing is written
// outside the destination but the NAME.IMA files /C keeps in the start
// directory. python3's zipfile writes them exactly as given (by ZipInfo).
TEST_F(ArchiveRunTest, MemberNamesNeverBecomePaths) {
  if (!HaveCommand("python3")) GTEST_SKIP() << "python3 is not installed";
  fs::create_directories(Dir() / "a");
  fs::copy_file(Dir() / "DISK.DDI", Dir() / "a/DISK.DDI");
  Shell("a",
        "python3 -c 'import sys, zipfile\n"
        "z = zipfile.ZipFile(\"EVIL.ZIP\", \"w\", zipfile.ZIP_DEFLATED)\n"
        "data = open(\"DISK.DDI\", \"rb\").read()\n"
        "for name in sys.argv[1:]: z.writestr(zipfile.ZipInfo(name), data)' "
        "'../../UP.DDI' '/ROOT/ABS.DDI' 'C:DRIVE.DDI' 'x\\..\\..\\BACK.DDI' '..' 'SUB/../DOTS.DDI'"
        " && rm DISK.DDI");
  WriteFile("a/SENTINEL", "beside the destination");
  const TreeSnapshot before = SnapshotTree(Dir());
  const KestraResult run = Run("a", {"EVIL.ZIP", "OUT", "/D"});
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string here = "  " + DosPath(Dir() / "a") + "\\EVIL.ZIP\\";
  for (const char* shown :
       {"UP.DDI", "ROOT\\ABS.DDI", "C_DRIVE.DDI", "x\\BACK.DDI", "_", "SUB\\DOTS.DDI"}) {
    EXPECT_NE(run.output.find(here + shown + " is a DDI file."), std::string::npos) << shown << "\n"
                                                                                    << run.output;
  }
  for (const char* place : {"UP", "ABS", "C_DRIVE", "BACK", "_", "DOTS"}) {
    EXPECT_EQ(TreeFiles(Dir() / "a/OUT/EVIL" / place).size(), 3u) << place;
  }
  EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())), {"a/OUT/"}), Lines{});

  const KestraResult keep = Run("a", {"EVIL.ZIP", "/C"});
  EXPECT_EQ(keep.status, 0) << keep.output;
  EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())),
                           {"a/OUT/", "a/UP.IMA", "a/ABS.IMA", "a/C_DRIVE.IMA", "a/BACK.IMA",
                            "a/_.IMA", "a/DOTS.IMA"}),
            Lines{});
  EXPECT_EQ(ReadFileBytes((Dir() / "a/UP.IMA").string()), plain_);
}

// Two archives of one name with /S: their members share the archive's
// directory, and the second image of a name gets a directory of its own.
TEST_F(ArchiveRunTest, ArchivesOfOneNameShareTheirDirectoryAndImagesGetTildeNumbers) {
  if (!HaveCommand("zip")) GTEST_SKIP() << "no zip";
  fs::create_directories(Dir() / "a/sub");
  ASSERT_TRUE(WriteFileBytes((Dir() / "a/DISK1.IMA").string(), plain_));
  Shell("a", "zip -q GAMES.ZIP DISK1.IMA && cp GAMES.ZIP sub/ && rm DISK1.IMA");
  const KestraResult run = Run("a", {"*.*", "OUT", "/S", "/D"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(TreeFiles(Dir() / "a/OUT/GAMES/DISK1").size(), 3u) << run.output;
  EXPECT_EQ(TreeFiles(Dir() / "a/OUT/GAMES/DISK1~2").size(), 3u) << run.output;
  EXPECT_FALSE(fs::exists(Dir() / "a/OUT/GAMES~2")) << run.output;
}

}  // namespace

}  // namespace kestra
