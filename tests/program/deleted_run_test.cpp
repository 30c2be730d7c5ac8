// --deleted on the real binary: the listing and the JSON show what was
// deleted on a disk made and emptied by mtools, and without the option
// nothing changes.
#include <gtest/gtest.h>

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
    ASSERT_EQ(CaptureSplit("mcopy -s -i d.img REPORT.DOC OLD KEEP.TXT :: && "
                           "mdel -i d.img ::REPORT.DOC && mdeltree -i d.img ::OLD")
                  .status,
              0);
  }

  KestraResult Kestra(const std::string& arguments) {
    return CaptureSplit("LANG=C.UTF-8 " + ShellQuote(KestraBinary()) + " " + arguments);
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
}

}  // namespace

}  // namespace kestra
