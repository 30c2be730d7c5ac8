// The real binary over every file of the damaged-image corpus (tests/corpus):
// what the fuzzers found and the hand-made cases. Each one is extracted,
// listed and converted with /C; every run must end with status 0, or 1 with
// its reasons on standard error, within a few seconds, write nothing outside the destination but
// the one NAME.IMA that /C makes, and leave no temporary file behind.
//
// The reader's inputs (image_reader/) are in its compact form and get their
// trailing zeros back up to the size their boot sector states; the others
// (image_converter/, archive/, sector_image/) are used as they are.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/program/kestra_script.h"
#include "tests/program/tree_snapshot.h"
#include "tests/support/case_name.h"
#include "tests/support/cimg_encoder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

struct CorpusCase {
  std::string title;  // folder and file name, for the test's name
  fs::path file;
  bool padded;
};

std::vector<CorpusCase> CorpusFiles() {
  std::vector<CorpusCase> cases;
  for (const char* folder : {"image_reader", "image_converter", "archive", "sector_image"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(SourceDir() / "tests/corpus" / folder, error)) {
      if (!entry.is_regular_file()) continue;
      cases.push_back({std::string(folder) + "_" + entry.path().filename().string(), entry.path(),
                       std::string(folder) == "image_reader"});
    }
  }
  std::sort(cases.begin(), cases.end(),
            [](const CorpusCase& a, const CorpusCase& b) { return a.title < b.title; });
  return cases;
}

// The size the boot sector states, when it is one a floppy can have.
std::uint64_t StatedBytes(const std::vector<std::uint8_t>& bytes) {
  auto byte = [&](std::size_t at) -> std::uint64_t { return at < bytes.size() ? bytes[at] : 0; };
  const std::uint64_t total16 = byte(19) | byte(20) << 8;
  const std::uint64_t total32 = byte(32) | byte(33) << 8 | byte(34) << 16 | byte(35) << 24;
  const std::uint64_t stated = (total16 != 0 ? total16 : total32) * 512;
  return stated <= std::uint64_t{5760} * 512 ? stated : 0;
}

class CorpusTest : public TempDirTest, public ::testing::WithParamInterface<CorpusCase> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::vector<std::uint8_t> bytes = ReadFileBytes(GetParam().file.string());
    if (GetParam().padded) bytes.resize(std::max<std::uint64_t>(bytes.size(), StatedBytes(bytes)));
    ASSERT_TRUE(WriteFileBytes((Dir() / "CASE.IMG").string(), bytes));
    WriteFile("SENTINEL", "beside the destination");
    fs::create_directory(Dir() / "tmp");
  }

  // Runs kestra with TMP in the test's directory; the changes outside the
  // destination (and outside what is allowed) must be none.
  void RunAndCheck(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& allowed) {
    const TreeSnapshot before = SnapshotTree(Dir());
    const ScriptRun how{"", "TMP=" + ShellQuote(DosPath(Dir() / "tmp")) + " \"$@\"", 10};
    const KestraResult run = RunKestraScript(how, arguments);
    EXPECT_NE(run.status, 124) << "no end within 10 s: kestra " << arguments.back() << "\n"
                               << run.output;
    // A damaged image fails (1) and says why on standard error; nothing
    // in it is a usage error or a crash.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status << "\n" << run.output;
    EXPECT_EQ(run.status == 1, !run.errors.empty()) << run.output;
    EXPECT_EQ(ChangesOutside(TreeChanges(before, SnapshotTree(Dir())), allowed),
              std::vector<std::string>{})
        << run.output;
    EXPECT_TRUE(fs::is_empty(Dir() / "tmp")) << "a temporary file was left";
  }
};

TEST_P(CorpusTest, ExtractListAndConvertEndNormally) {
  RunAndCheck({"CASE.IMG", "OUT"}, {"OUT/"});
  RunAndCheck({"CASE.IMG", "OUT", "/L"}, {"OUT/"});
  RunAndCheck({"CASE.IMG", "OUT", "/C"}, {"OUT/", "CASE.IMA/"});
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(CorpusFiles()),
                         CaseName<CorpusCase>);

// Two plain images a little off size are read, with the line that says so;
// every other corpus case keeps the outcome checked above.
struct OffSizeCorpusCase {
  const char* file;  // below tests/corpus/image_converter
  const char* line;  // the line after the kind line
  int status;        // of the extraction
};

class OffSizeCorpusTest : public TempDirTest,
                          public ::testing::WithParamInterface<OffSizeCorpusCase> {};

TEST_P(OffSizeCorpusTest, IsReadAsAPlainImage) {
  fs::copy_file(SourceDir() / "tests/corpus/image_converter" / GetParam().file, Dir() / "CASE.IMG");
  const KestraResult run = RunKestraBinary({"CASE.IMG", "OUT"});
  EXPECT_EQ(run.status, GetParam().status) << run.output;
  ASSERT_GE(run.lines.size(), 3u) << run.output;
  EXPECT_EQ(run.lines[0], "  " + DosPath(Dir() / "CASE.IMG") + " is a uncompress IMG file.");
  EXPECT_EQ(run.lines[1], GetParam().line);
  EXPECT_EQ(run.lines[2], "  Now Extract Files ...");
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, OffSizeCorpusTest,
    ::testing::Values(
        OffSizeCorpusCase{"made-plain-one-byte-more",
                          "  The file is longer than its boot sector says: the extra bytes are "
                          "ignored.",
                          0},
        OffSizeCorpusCase{"made-plain-cut-at-20000",
                          "  The file is shorter than its boot sector says: the missing sectors "
                          "read as zeros.",
                          1}),
    [](const ::testing::TestParamInfo<OffSizeCorpusCase>& param_info) {
      std::string name = param_info.param.file;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

}  // namespace

}  // namespace kestra
