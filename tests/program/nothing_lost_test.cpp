// Nothing the user had is lost: a destination that already holds files
// (read-only ones, and ones whose names differ from the image's only in
// letter case) is snapshotted before the real binary runs, and afterwards
// only files the image names may have changed, read-only ones not at all,
// nothing outside the destination, and the start directory holds nothing new
// (also after a compressed image, converted through a temporary file there).
// Links planted where the image writes (a symbolic link to a file, a hard
// link, a symbolic link to a directory) lead to sentinels beside them, which
// must stay as they were.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/program/kestra_script.h"
#include "tests/program/tree_snapshot.h"
#include "tests/support/case_name.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

std::string Folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// What the image holds, as paths below the place it is extracted to.
const std::map<std::string, std::string> kImageFiles = {
    {"README.TXT", "the new readme"},
    {"Report 2011.doc", "the new report"},
    {"LOCKED.TXT", "would overwrite a read-only file"},
    {"ro.txt", "would overwrite a read-only file of another case"},
    {"TWIN.TXT", "one of two twins at most"},
    {"DOCS/A.TXT", "the new a"},
    {"LINKED.TXT", "would go through a symbolic link"},
    {"HARD.TXT", "would go through a hard link"},
    {"LINKDIR/IN.TXT", "would go through a linked directory"},
};
const char* const kImageDirs[] = {"DOCS", "LINKDIR"};

// What the destination held before: relative path, content, read-only.
struct HeldFile {
  const char* path;
  const char* content;
  bool read_only;
};
const HeldFile kHeld[] = {
    {"readme.txt", "the old readme, other case", false},
    {"REPORT 2011.DOC", "the old report, other case", false},
    {"LOCKED.TXT", "read-only, same name", true},
    {"RO.TXT", "read-only, other case", true},
    {"twin.txt", "first twin", false},
    {"Twin.Txt", "second twin", false},
    {"docs/a.txt", "old a, other case", false},
    {"docs/OLD.TXT", "unrelated, in a merged directory", false},
    {"docs/KEEP.TXT", "read-only, in a merged directory", true},
    {"UNRELATED.BIN", "not in the image", false},
    {".hidden", "not in the image", false},
    {"sub/deep/file", "not in the image", false},
};

struct RunCase {
  const char* title;
  std::vector<std::string> arguments;  // in the start directory, which holds DISK.IMG
  const char* target;                  // where the image's files go, below the start directory
  bool writes;                         // false: the run may change nothing at all
};

class NothingLostTest : public TempDirTest, public ::testing::WithParamInterface<RunCase> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
    for (const auto& [path, content] : kImageFiles) WriteFile(fs::path("content") / path, content);
    ASSERT_TRUE(MakeImage((Dir() / "DISK.IMG").string(), "720"));
    ASSERT_TRUE(CopyTreeIntoImage((Dir() / "DISK.IMG").string(), (Dir() / "content").string()));
    fs::remove_all(Dir() / "content");
    // The same disk compressed: converted into a temporary file and deleted.
    ASSERT_TRUE(WriteFileBytes((Dir() / "PACKED.IMG").string(),
                               EncodeCompressedImg(ReadFileBytes((Dir() / "DISK.IMG").string()))));
    WriteFile("SENTINEL", "beside the destination");
    WriteFile("OUT/SENTINEL", "in the destination, above the target");
  }

  void Fill(const fs::path& target) {
    for (const HeldFile& held : kHeld) {
      WriteFile(target / held.path, held.content);
      if (held.read_only) chmod((Dir() / target / held.path).c_str(), 0444);
    }
    // The sentinels behind the links, in the start directory.
    WriteFile("victim.txt", "behind a symbolic link");
    WriteFile("victim-hard.txt", "behind a hard link");
    WriteFile("victim-dir/KEEP", "behind a linked directory");
    fs::create_symlink(Dir() / "victim.txt", Dir() / target / "LINKED.TXT");
    fs::create_hard_link(Dir() / "victim-hard.txt", Dir() / target / "HARD.TXT");
    fs::create_directory_symlink(Dir() / "victim-dir", Dir() / target / "LINKDIR");
  }

  // Image paths, folded, that a changed host path below target may stand for.
  static bool NamedByImage(const std::string& relative) {
    const std::string folded = Folded(relative);
    for (const auto& [path, content] : kImageFiles) {
      if (Folded(path) == folded) return true;
    }
    for (const char* dir : kImageDirs) {
      if (Folded(dir) == folded) return true;
    }
    return false;
  }
};

TEST_P(NothingLostTest, OnlyWhatTheImageNamesChanges) {
  const std::string target = GetParam().target;
  Fill(target);
  const TreeSnapshot before = SnapshotTree(Dir());
  // Without TMP and TEMP a temporary file goes into the start directory.
  const KestraResult run =
      RunKestraScript({"", "unset TMP TEMP; \"$@\"", 60}, GetParam().arguments);
  // The read-only files cannot be replaced: an extraction fails.
  ASSERT_EQ(run.status, GetParam().writes ? 1 : 0) << run.output;
  const std::vector<std::string> changes = TreeChanges(before, SnapshotTree(Dir()));
  for (const char* victim : {"victim.txt", "victim-hard.txt", "victim-dir", "victim-dir/KEEP"}) {
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                            [&](const std::string& change) {
                              return change.ends_with(" " + std::string(victim));
                            }),
              0)
        << victim << " was written through a link\n"
        << run.output;
  }
  if (!GetParam().writes) {
    EXPECT_EQ(changes, std::vector<std::string>{}) << run.output;
    return;
  }

  std::map<std::string, int> changed_per_name;
  const std::string prefix = target == "." ? "" : target + "/";
  for (const std::string& change : changes) {
    const std::string path = change.substr(change.find(' ') + 1);
    if (path == target && change.starts_with("added")) continue;  // the per-image directory
    ASSERT_TRUE(path.starts_with(prefix)) << change << " is outside " << target << "\n"
                                          << run.output;
    const std::string relative = path.substr(prefix.size());
    EXPECT_TRUE(NamedByImage(relative)) << change << ": the image does not name it";
    EXPECT_FALSE(change.starts_with("removed")) << change;
    ++changed_per_name[Folded(relative)];
  }
  for (const auto& [name, count] : changed_per_name) {
    EXPECT_EQ(count, 1) << name << ": one image file changed several host files";
  }
  for (const HeldFile& held : kHeld) {
    if (!held.read_only) continue;
    const std::string path = prefix + held.path;
    EXPECT_EQ(
        std::count_if(changes.begin(), changes.end(),
                      [&](const std::string& change) { return change.ends_with(" " + path); }),
        0)
        << path << " is read-only";
  }
  // The writable ones the image names were really written: the test sees
  // the extraction, not a run that did nothing.
  EXPECT_GE(changed_per_name.size(), 4u) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NothingLostTest,
    ::testing::Values(
        RunCase{"extraction", {"DISK.IMG", "OUT"}, "OUT", true},
        RunCase{"per-image directory", {"DISK.IMG", "OUT", "/D"}, "OUT/DISK", true},
        RunCase{"subdirectory search", {"*.IMG", "OUT", "/S"}, "OUT", true},
        RunCase{"convert switch on a plain image", {"DISK.IMG", "OUT", "/C"}, "OUT", true},
        RunCase{"into the start directory", {"DISK.IMG"}, ".", true},
        RunCase{"compressed image", {"PACKED.IMG", "OUT"}, "OUT", true},
        RunCase{"compressed image into the start directory", {"PACKED.IMG"}, ".", true},
        RunCase{"listing", {"DISK.IMG", "OUT", "/L"}, "OUT", false},
        RunCase{"listing of all", {"*.*", "/L", "/S"}, "OUT", false}),
    CaseName<RunCase>);

}  // namespace

}  // namespace kestra
