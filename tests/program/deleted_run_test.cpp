// --deleted and --undelete on the real binary: the listing and the JSON
// show what was deleted on a disk made and emptied by mtools, an extraction
// brings it back beside the live tree, and without the options nothing
// changes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/program/kestra_run.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

class DeletedRunTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SKIP_WITHOUT_MTOOLS();
    WriteFile("REPORT.DOC", "report body\n");
    WriteFile("OLD/F1.TXT", "old one\n");
    WriteFile("KEEP.TXT", "keep\n");
    ASSERT_TRUE(MakeImage("d.img", "1440"));
    // 2001-02-03 04:05:06 UTC on REPORT.DOC, read-only before it goes.
    ASSERT_EQ(CaptureSplit("TZ=UTC touch -d '2001-02-03 04:05:06' REPORT.DOC && "
                           "TZ=UTC mcopy -m -s -i d.img REPORT.DOC OLD KEEP.TXT :: && "
                           "mattrib -i d.img +r ::REPORT.DOC && "
                           "mdel -i d.img ::REPORT.DOC && mdeltree -i d.img ::OLD")
                  .status,
              0);
  }

  KestraResult Kestra(const std::string& arguments) {
    return CaptureSplit("LANG=C.UTF-8 TZ=UTC " + ShellQuote(KestraBinary()) + " " + arguments);
  }

  bool Exists(const std::string& path) const {
    struct stat st {};
    return lstat((Dir() / path).c_str(), &st) == 0;
  }

  // A disk whose root holds a live ".deleted" and a file deleted around a
  // live one: P takes cluster 1 of the data, Q cluster 2; P goes, and the
  // three clusters of B are 1, 3 and 4; then B goes. The rule reads B from
  // 1, 3, 4: its first 512 bytes are sure.
  void MakeAroundImage() {
    WriteFile("one", std::string(512, 'p'));
    WriteFile("B.BIN", std::string(512, 'a') + std::string(512, 'b') + std::string(512, 'c'));
    ASSERT_TRUE(MakeImage("a.img", "1440"));
    ASSERT_EQ(CaptureSplit("mmd -i a.img ::.deleted && mcopy -i a.img one ::.deleted/live.txt && "
                           "mcopy -i a.img one ::P.BIN && mcopy -i a.img one ::Q.BIN && "
                           "mdel -i a.img ::P.BIN && mcopy -i a.img B.BIN :: && "
                           "mdel -i a.img ::B.BIN")
                  .status,
              0);
  }
};

TEST_F(DeletedRunTest, ListsWhatWasDeletedWithItsState) {
  const KestraResult run = Kestra("-l --deleted d.img");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("KEEP.TXT\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("_EPORT.DOC  (deleted, whole)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("_LD/  (deleted, whole)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("_LD/_1.TXT  (deleted, whole)"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(", 3 deleted, 2 whole"), std::string::npos) << run.output;

  const KestraResult json = Kestra("--json -l --deleted d.img");
  EXPECT_EQ(json.status, 0) << json.output;
  EXPECT_NE(json.output.find(R"("path":"_EPORT.DOC")"), std::string::npos) << json.output;
  EXPECT_NE(json.output.find(R"("deleted":true,"state":"whole","trusted_bytes":12)"),
            std::string::npos)
      << json.output;
}

TEST_F(DeletedRunTest, WithoutTheOptionNothingDeletedIsShown) {
  const KestraResult run = Kestra("-l d.img");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("deleted"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("_EPORT"), std::string::npos) << run.output;
  const KestraResult extraction = Kestra("--deleted -o out d.img");
  EXPECT_EQ(extraction.status, 2) << extraction.output;
  for (const char* listing :
       {"-l --undelete d.img", "-t --undelete d.img", "-c --undelete d.img"}) {
    EXPECT_EQ(Kestra(listing).status, 2) << listing;
  }
  const KestraResult plain = Kestra("-o out d.img");
  EXPECT_EQ(plain.status, 0) << plain.output;
  EXPECT_TRUE(Exists("out/KEEP.TXT"));
  EXPECT_FALSE(Exists("out/.deleted"));
}

// The deleted files go below .deleted, the image's tree mirrored, each with
// its bytes, its time and its attributes; the live tree is as always.
TEST_F(DeletedRunTest, UndeleteWritesTheDeletedFilesBesideTheLiveTree) {
  const KestraResult run = Kestra("--undelete -v -o out d.img");
  EXPECT_EQ(run.status, 0) << run.output << run.errors.size();
  EXPECT_EQ(ReadFile("out/KEEP.TXT"), "keep\n");
  EXPECT_EQ(ReadFile("out/.deleted/_EPORT.DOC"), "report body\n");
  EXPECT_EQ(ReadFile("out/.deleted/_LD/_1.TXT"), "old one\n");
  EXPECT_NE(run.output.find("out/.deleted/_EPORT.DOC  (deleted, whole)"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("extracted 1 file, 0 directories, 5 bytes, 2 deleted written, 2 whole"),
            std::string::npos)
      << run.output;
  struct stat st {};
  ASSERT_EQ(stat((Dir() / "out/.deleted/_EPORT.DOC").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 981173106) << "2001-02-03 04:05:06 UTC";
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only on the disk";

  // A second run over the same folder writes the same files again under
  // their own names.
  const KestraResult again = Kestra("--undelete -o out d.img");
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_FALSE(Exists("out/.deleted/_EPORT~2.DOC"));

  const KestraResult json = Kestra("--json --undelete -d d.img");
  EXPECT_EQ(json.status, 0) << json.output;
  EXPECT_EQ(ReadFile("d/.deleted/_EPORT.DOC"), "report body\n");
  EXPECT_NE(json.output.find(R"("deleted":true,"state":"whole","trusted_bytes":12,)"
                             R"("name_source":"unknown","host_path":")"),
            std::string::npos)
      << json.output;
  EXPECT_NE(json.output.find(R"("deleted_written":2)"), std::string::npos) << json.output;
}

// A live .deleted keeps its name and its files; the recovery folder is
// .deleted~2. A file partly recovered is written as far as the rule goes,
// with a warning of what is trusted, and the status stays the live tree's.
TEST_F(DeletedRunTest, UndeleteStandsApartFromALiveDeletedFolder) {
  MakeAroundImage();
  const KestraResult run = Kestra("--undelete -o out a.img");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(ReadFile("out/.deleted/live.txt"), std::string(512, 'p'));
  EXPECT_FALSE(Exists("out/.deleted/_.BIN"));
  EXPECT_EQ(ReadFile("out/.deleted~2/_.BIN"), ReadFile("B.BIN"));
  ASSERT_EQ(run.errors.size(), 1u) << run.output;
  EXPECT_NE(run.errors[0].find(
                "out/.deleted~2/_.BIN: deleted file, partly: the first 512 of its 1536 bytes "
                "can be trusted (1536 written)"),
            std::string::npos)
      << run.errors[0];

  // -d and -j: each image's own folder has its own recovery folder.
  ASSERT_EQ(CaptureSplit("cp a.img b.img").status, 0);
  const KestraResult jobs = Kestra("--undelete -q -d -j 2 a.img b.img d.img");
  EXPECT_EQ(jobs.status, 0) << jobs.output;
  EXPECT_EQ(ReadFile("b/.deleted~2/_.BIN"), ReadFile("B.BIN"));
  EXPECT_EQ(ReadFile("d/.deleted/_EPORT.DOC"), "report body\n");
  EXPECT_FALSE(Exists("d/.deleted~2"));
}

// What stands at .deleted in the destination: a link is replaced, and
// what it points at is never written; a file that is no folder fails the
// image, after the live tree was written.
TEST_F(DeletedRunTest, UndeleteNeverFollowsWhatStandsAtItsFolder) {
  std::filesystem::create_directories(Dir() / "sentinel");
  std::filesystem::create_directories(Dir() / "out");
  std::filesystem::create_directory_symlink(Dir() / "sentinel", Dir() / "out/.deleted");
  const KestraResult run = Kestra("--undelete -o out d.img");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(std::filesystem::is_empty(Dir() / "sentinel"));
  EXPECT_FALSE(std::filesystem::is_symlink(Dir() / "out/.deleted"));
  EXPECT_EQ(ReadFile("out/.deleted/_EPORT.DOC"), "report body\n");

  WriteFile("file/.deleted", "not a folder");
  const KestraResult blocked = Kestra("--undelete -o file d.img");
  EXPECT_EQ(blocked.status, 1) << blocked.output;
  EXPECT_EQ(ReadFile("file/KEEP.TXT"), "keep\n");
  EXPECT_EQ(ReadFile("file/.deleted"), "not a folder");
}

}  // namespace

}  // namespace kestra
