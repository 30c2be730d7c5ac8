// Archives made by the real tools from a real image: every kind is read back
// member by member, and the hostile ones end with their problem.
#include "archive/archive_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ArchiveReaderTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (const std::string missing = MissingMtool(); !missing.empty()) GTEST_SKIP() << missing;
    image_ = (Dir() / "DISK1.IMA").string();
    ASSERT_TRUE(MakeImage(image_, "720"));
    WriteFile("README.TXT", "hello from the disk\n");
    ASSERT_TRUE(CopyIntoImage(image_, (Dir() / "README.TXT").string()));
    bytes_ = ReadAll(image_);
  }

  // Runs a shell command in the test directory.
  void Make(const std::string& command) {
    ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir().string()) + " && " + command), 0) << command;
  }

  // Opens the file for the whole test.
  std::optional<ArchiveReader> OpenArchive(const std::string& name, ArchiveLimits limits = {}) {
    const int fd = open((Dir() / name).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    fds_.push_back(fd);
    return ArchiveReader::Open(fd, limits);
  }

  void TearDown() override {
    for (const int fd : fds_) close(fd);
    TempDirTest::TearDown();
  }

  std::string image_;
  Bytes bytes_;
  std::vector<int> fds_;
};

TEST_F(ArchiveReaderTest, EveryKindGivesTheImageBack) {
  const struct {
    const char* tool;
    const char* command;
    const char* archive;
    bool single_file;
  } cases[] = {
      {"zip", "zip -q DISKS.ZIP DISK1.IMA", "DISKS.ZIP", false},
      {"zip", "zip -q -0 STORED.ZIP DISK1.IMA", "STORED.ZIP", false},
      {"7zz", "7zz a -bd -bb0 DISKS.7Z DISK1.IMA >/dev/null", "DISKS.7Z", false},
      {"tar", "tar -cf DISKS.TAR DISK1.IMA", "DISKS.TAR", false},
      {"tar", "tar -czf DISKS.TGZ DISK1.IMA", "DISKS.TGZ", false},
      {"gzip", "gzip -k -c DISK1.IMA > DISK1.IMA.GZ", "DISK1.IMA.GZ", true},
      {"xz", "xz -k -c DISK1.IMA > DISK1.IMA.XZ", "DISK1.IMA.XZ", true},
      {"bzip2", "bzip2 -k -c DISK1.IMA > DISK1.IMA.BZ2", "DISK1.IMA.BZ2", true},
      {"zstd", "zstd -q -c DISK1.IMA > DISK1.IMA.ZST", "DISK1.IMA.ZST", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    if (!HaveCommand(c.tool)) continue;
    Make(c.command);
    std::optional<ArchiveReader> reader = OpenArchive(c.archive);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->IsSingleFile(), c.single_file);
    const ArchiveReader::Next first = reader->NextMember();
    ASSERT_TRUE(first.member);
    EXPECT_TRUE(first.member->regular);
    if (!c.single_file) {
      EXPECT_EQ(first.member->name, "DISK1.IMA");
    }
    MemorySink sink;
    const ArchiveReader::Copied copied = reader->CopyMember(sink);
    EXPECT_EQ(copied.problem, ArchiveProblem::kNone) << ArchiveProblemText(copied.problem);
    EXPECT_EQ(copied.bytes, bytes_.size());
    EXPECT_TRUE(sink.Bytes() == bytes_);
    const ArchiveReader::Next end = reader->NextMember();
    EXPECT_FALSE(end.member);
    EXPECT_EQ(end.problem, ArchiveProblem::kNone);
  }
}

TEST_F(ArchiveReaderTest, ImagesAndOtherFilesAreNoArchives) {
  WriteFile("NOTES.TXT", std::string(5000, 'n'));
  EXPECT_FALSE(OpenArchive("DISK1.IMA"));
  EXPECT_FALSE(OpenArchive("NOTES.TXT"));
  WriteFile("EMPTY", "");
  EXPECT_FALSE(OpenArchive("EMPTY"));
}

TEST_F(ArchiveReaderTest, MembersInOrderAndTheMemberLimit) {
  if (!HaveCommand("zip")) GTEST_SKIP() << "no zip";
  for (const char* name : {"A.IMA", "B.IMA", "C.IMA", "D.IMA"}) fs::copy_file(image_, Dir() / name);
  Make("zip -q SET.ZIP A.IMA B.IMA C.IMA D.IMA");
  ArchiveLimits limits;
  limits.members = 3;
  std::optional<ArchiveReader> reader = OpenArchive("SET.ZIP", limits);
  ASSERT_TRUE(reader);
  for (const char* name : {"A.IMA", "B.IMA", "C.IMA"}) {
    const ArchiveReader::Next next = reader->NextMember();
    ASSERT_TRUE(next.member);
    EXPECT_EQ(next.member->name, name);  // not copied: the next one still comes
  }
  const ArchiveReader::Next fourth = reader->NextMember();
  EXPECT_FALSE(fourth.member);
  EXPECT_EQ(fourth.problem, ArchiveProblem::kTooManyMembers);
}

TEST_F(ArchiveReaderTest, HostileArchivesEndWithTheirProblem) {
  if (!HaveCommand("zip") || !HaveCommand("gzip")) GTEST_SKIP() << "no zip or gzip";
  // A bomb: far more than the limit from a few KB, and no size in its header.
  Make("yes | head -c 3000000 | gzip -c > BOMB.GZ");
  // A member that says it is larger than the limit.
  Make("yes | head -c 3000000 > BIG.IMA && zip -q BIG.ZIP BIG.IMA");
  Make("zip -q -P secret LOCKED.ZIP DISK1.IMA");
  // Cut inside the packed data, which random bytes keep from being small.
  Make("head -c 200000 /dev/urandom > NOISE.IMA && gzip -c NOISE.IMA | head -c 100000 > CUT.GZ");
  Make("zip -q WHOLE.ZIP NOISE.IMA && head -c 100000 WHOLE.ZIP > CUT.ZIP");
  ArchiveLimits limits;
  limits.member_bytes = 1'000'000;
  const struct {
    const char* archive;
    ArchiveProblem problem;
  } cases[] = {
      {"BOMB.GZ", ArchiveProblem::kTooLarge},     {"BIG.ZIP", ArchiveProblem::kTooLarge},
      {"LOCKED.ZIP", ArchiveProblem::kEncrypted}, {"CUT.GZ", ArchiveProblem::kDamaged},
      {"CUT.ZIP", ArchiveProblem::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    std::optional<ArchiveReader> reader = OpenArchive(c.archive, limits);
    ASSERT_TRUE(reader);
    const ArchiveReader::Next next = reader->NextMember();
    ASSERT_TRUE(next.member);
    MemorySink sink;
    const ArchiveReader::Copied copied = reader->CopyMember(sink);
    EXPECT_EQ(copied.problem, c.problem) << ArchiveProblemText(copied.problem);
    EXPECT_LE(sink.Bytes().size(), limits.member_bytes);
  }
}

TEST_F(ArchiveReaderTest, AnArchiveWhoseFirstHeaderFailsSaysWhy) {
  if (!HaveCommand("zip") || !HaveCommand("7zz")) GTEST_SKIP() << "no zip or 7zz";
  Make("7zz a -bd -bb0 -psecret -mhe=on HIDDEN.7Z DISK1.IMA >/dev/null");
  Make("zip -q WHOLE.ZIP DISK1.IMA && head -c 20 WHOLE.ZIP > HEAD.ZIP");
  Make("7zz a -bd -bb0 WHOLE.7Z DISK1.IMA >/dev/null && head -c 300 WHOLE.7Z > HEAD.7Z");
  // Too short for libarchive to open at all: known by its magic bytes.
  Make("xz -c DISK1.IMA | head -c 100 > HEAD.XZ");
  const struct {
    const char* archive;
    ArchiveProblem problem;
  } cases[] = {
      {"HIDDEN.7Z", ArchiveProblem::kEncrypted},
      {"HEAD.ZIP", ArchiveProblem::kDamaged},
      {"HEAD.7Z", ArchiveProblem::kDamaged},
      {"HEAD.XZ", ArchiveProblem::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    std::optional<ArchiveReader> reader = OpenArchive(c.archive);
    ASSERT_TRUE(reader);
    const ArchiveReader::Next next = reader->NextMember();
    EXPECT_FALSE(next.member);
    EXPECT_EQ(next.problem, c.problem) << ArchiveProblemText(next.problem);
    const ArchiveReader::Next after = reader->NextMember();
    EXPECT_FALSE(after.member);
    EXPECT_EQ(after.problem, ArchiveProblem::kNone);
    MemorySink sink;
    EXPECT_EQ(reader->CopyMember(sink).problem, ArchiveProblem::kDamaged);
  }
}

TEST_F(ArchiveReaderTest, SevenZipCodersOverTheMemoryLimitAreRefusedBeforeUnpacking) {
  if (!HaveCommand("7zz")) GTEST_SKIP() << "no 7zz";
  // 7-Zip fits the dictionary to the 720 KB it packs: 768 KB, or PPMd's
  // model of at least as much, over a limit of half a megabyte.
  const struct {
    const char* archive;
    const char* options;
  } cases[] = {
      {"LZMA2.7Z", ""},                  // the usual: the header packed too
      {"LZMA.7Z", "-m0=lzma -mhc=off"},  // the members' coders in plain sight
      {"PPMD.7Z", "-m0=ppmd:mem=1m -mhc=off"},
      {"PPMDPACKED.7Z", "-m0=ppmd:mem=1m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    Make(std::string("7zz a -bd -bb0 ") + c.options + " " + c.archive + " DISK1.IMA >/dev/null");
    ArchiveLimits small;
    small.dictionary_bytes = std::uint64_t{512} * 1024;
    std::optional<ArchiveReader> refused = OpenArchive(c.archive, small);
    ASSERT_TRUE(refused);
    const ArchiveReader::Next next = refused->NextMember();
    EXPECT_FALSE(next.member);
    EXPECT_EQ(next.problem, ArchiveProblem::kTooMuchMemory);
    // Within the usual limit the image comes back whole.
    std::optional<ArchiveReader> taken = OpenArchive(c.archive);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(taken->NextMember().member);
    MemorySink sink;
    EXPECT_EQ(taken->CopyMember(sink).problem, ArchiveProblem::kNone);
    EXPECT_TRUE(sink.Bytes() == bytes_);
  }
}

// Found by the archive fuzzer: a 7z start header that puts the next header
// far past the end of the file made libarchive allocate what it said (GBs).
// Such an archive is damaged, and libarchive never sees it.
TEST_F(ArchiveReaderTest, SevenZipHeaderPastTheFileIsDamaged) {
  if (!HaveCommand("7zz")) GTEST_SKIP() << "no 7zz";
  Make("7zz a -bd -bb0 GOOD.7Z DISK1.IMA >/dev/null");
  Bytes bytes = ReadAll(Dir() / "GOOD.7Z");
  ASSERT_GT(bytes.size(), 32u);
  // Next header size (bytes 20..27): about 16 PB.
  const std::uint8_t huge[8] = {0x30, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x3A, 0x00};
  std::copy(std::begin(huge), std::end(huge), bytes.begin() + 20);
  std::ofstream((Dir() / "BAD.7Z").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  std::optional<ArchiveReader> reader = OpenArchive("BAD.7Z");
  ASSERT_TRUE(reader) << "known by its signature, it is an archive";
  const ArchiveReader::Next next = reader->NextMember();
  EXPECT_FALSE(next.member);
  EXPECT_EQ(next.problem, ArchiveProblem::kDamaged);
}

// Found by the archive fuzzer: a gzip stream that breaks at once left
// libarchive without a format, and asking it about encryption then crashed.
TEST_F(ArchiveReaderTest, PackedFileBrokenAtOnceIsDamaged) {
  const fs::path found = SourceDir() / "tests/corpus/archive/found-gzip-broken-at-once-segv";
  fs::copy_file(found, Dir() / "BROKEN.GZ");
  WriteFile("GARBLED.GZ", std::string("\x1f\x8b\x08\x00", 4) + std::string(300, '\x5a'));
  for (const char* name : {"BROKEN.GZ", "GARBLED.GZ"}) {
    SCOPED_TRACE(name);
    std::optional<ArchiveReader> reader = OpenArchive(name);
    ASSERT_TRUE(reader) << "known by its magic bytes, it is an archive";
    const ArchiveReader::Next next = reader->NextMember();
    if (!next.member) {
      EXPECT_EQ(next.problem, ArchiveProblem::kDamaged);
    }
  }
}

}  // namespace

}  // namespace kestra
