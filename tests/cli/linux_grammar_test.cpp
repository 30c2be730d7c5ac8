// The Linux command line on the real binary: every option, before and after
// the images, every form of IMAGE, destinations of every shape, usage errors
// and the JSON Lines, each run in the test's own temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cimg_encoder.h"
#include "tests/support/ddi_builder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// kestra with arguments in the current (temporary) directory; stdin_file is
// its standard input (none: /dev/null).
Outcome Kestra(const std::vector<std::string>& arguments, const std::string& stdin_file = "") {
  std::string command = "TZ=UTC timeout 60 " + ShellQuote(KestraBinary());
  for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
  command += " <" + (stdin_file.empty() ? std::string("/dev/null") : ShellQuote(stdin_file));
  command += " 2>stderr.txt";
  Outcome run;
  run.out = CaptureCommand(command, &run.status);
  std::ifstream err("stderr.txt");
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  fs::remove("stderr.txt");
  return run;
}

std::string Repeat(const std::string& command, const Outcome& run) {
  return command + "\n--- status " + std::to_string(run.status) + "\n--- stdout\n" + run.out +
         "--- stderr\n" + run.err;
}

std::vector<Json> ParseLines(const std::string& text) {
  std::vector<Json> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
  return objects;
}

class LinuxGrammarTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << "mtools is not installed";
    // A.TXT (6 bytes) and DOCS/Readme.txt (12 bytes, read-only), all dated
    // 1996-03-14 12:00:00 UTC.
    WriteFile("src/A.TXT", "hello\n");
    WriteFile("src/DOCS/Readme.txt", "read me too\n");
    ASSERT_EQ(RunCommand("TZ=UTC touch -d '1996-03-14 12:00:00' src/A.TXT src/DOCS/Readme.txt"), 0);
    ASSERT_TRUE(MakeImage("disk.img", "1440"));
    ASSERT_TRUE(CopyTreeIntoImage("disk.img", "src"));
    ASSERT_TRUE(SetImageAttr("disk.img", "+r", "::DOCS/Readme.txt"));
    fs::remove_all("src");
  }

  // The two files as extracted below dir.
  void ExpectExtracted(const fs::path& dir) const {
    EXPECT_EQ(ReadFile(dir / "A.TXT"), "hello\n") << dir;
    EXPECT_EQ(ReadFile(dir / "DOCS" / "Readme.txt"), "read me too\n") << dir;
  }
};

// Each option gives the same run before the image as after it.
TEST_F(LinuxGrammarTest, EveryOptionStandsBeforeOrAfterTheImage) {
  const std::vector<std::vector<std::string>> options = {
      {"-l"},
      {"--list"},
      {"-d"},
      {"--dir-per-image"},
      {"-c"},
      {"--convert"},
      {"-r"},
      {"--recursive"},
      {"-t"},
      {"--test"},
      {"-q"},
      {"--quiet"},
      {"--json"},
      {"--color=never"},
      {"--color", "auto"},
      {"-i", "*.TXT"},
      {"--include=docs"},
      {"--codepage", "CP437"},
      {"--codepage=CP850"},
      {"-o", "out"},
      {"--output=out"},
  };
  // What a run wrote here, as a listing of paths, and then gone again.
  const auto take_written = [] {
    std::string written;
    for (const char* made : {"A.TXT", "DOCS", "disk", "out"}) {
      if (!fs::exists(made)) continue;
      written += std::string(made) + " ";
      if (fs::is_directory(made)) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(made)) {
          written += e.path().string() + " ";
          fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        }
      }
      fs::remove_all(made);
    }
    return written;
  };
  for (const std::vector<std::string>& option : options) {
    std::vector<std::string> before = option;
    before.push_back("disk.img");
    std::vector<std::string> after = {"disk.img"};
    after.insert(after.end(), option.begin(), option.end());
    const Outcome first = Kestra(before);
    const std::string first_written = take_written();
    const Outcome second = Kestra(after);
    EXPECT_EQ(first.status, 0) << Repeat(option[0], first);
    EXPECT_EQ(second.status, first.status) << option[0];
    EXPECT_EQ(second.out, first.out) << option[0];
    EXPECT_EQ(second.err, first.err) << option[0];
    EXPECT_EQ(take_written(), first_written) << option[0];
  }
}

TEST_F(LinuxGrammarTest, OptionsStandBeforeOrAfterTheImages) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-o", "before", "disk.img"},
        std::vector<std::string>{"disk.img", "-o", "after"},
        std::vector<std::string>{"disk.img", "--output=long"},
        std::vector<std::string>{"--output", "split", "disk.img"}}) {
    const Outcome run = Kestra(arguments);
    EXPECT_EQ(run.status, 0) << Repeat(arguments[0] + " " + arguments[1], run);
  }
  ExpectExtracted("before");
  ExpectExtracted("after");
  ExpectExtracted("long");
  ExpectExtracted("split");
}

// Console lines: no banner, no contact line, Linux paths of what is written.
// On a pipe: no colours unless --color=always asks for them, then the
// terminal's codes, reset at the end.
TEST_F(LinuxGrammarTest, ColourOnAPipeOnlyWhenAlways) {
  const Outcome plain = Kestra({"-l", "disk.img"});
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
  const Outcome always = Kestra({"--color=always", "-l", "disk.img"});
  ASSERT_EQ(always.status, 0);
  // The terminal's own colours: the default one, no background forced.
  EXPECT_EQ(always.out.rfind("disk.img: plain image\n", 0), 0u) << always.out;
  EXPECT_EQ(always.out.find("\x1b[40m"), std::string::npos) << always.out;
  EXPECT_EQ(always.out.find(";40m"), std::string::npos) << always.out;
  EXPECT_NE(always.out.find("\x1b[34m2"), std::string::npos) << "a directory in blue\n"
                                                             << always.out;
  EXPECT_TRUE(always.out.ends_with("\x1b[0m")) << always.out;
}

TEST_F(LinuxGrammarTest, ExtractionShowsLinuxPathsWithoutBanner) {
  const Outcome run = Kestra({"-o", "out", "disk.img"});
  const std::string out = fs::current_path().string() + "/out";
  EXPECT_EQ(run.out, "disk.img: plain image, extracted 2 files, 1 directory, 18 bytes\n");
  EXPECT_EQ(run.err, "");
  ExpectExtracted("out");
  // -v: a line for each directory and file, as they are made (the code page
  // given, so that none is chosen and named).
  const Outcome verbose = Kestra({"-v", "--codepage", "CP437", "-o", "out2", "disk.img"});
  EXPECT_EQ(verbose.out, "  " + out + "2/A.TXT\n  " + out + "2/DOCS/\n  " + out +
                             "2/DOCS/Readme.txt\n"
                             "disk.img: plain image, extracted 2 files, 1 directory, 18 bytes\n");
}

TEST_F(LinuxGrammarTest, DestinationsOfEveryShapeAreMadeWithTheirParents) {
  const std::string absolute = (Dir() / "abs" / "one" / "two").string();
  // Two names of 200 bytes: longer than any short string, as a path.
  const std::string deep = "deep/" + std::string(200, 'x') + "/" + std::string(200, 'y');
  for (const std::string& destination :
       {std::string("rel/one/two"), absolute, std::string("with space/日本 語/ünï"), deep,
        std::string("./dot/../dot2/")}) {
    const Outcome run = Kestra({"disk.img", "-o", destination});
    EXPECT_EQ(run.status, 0) << Repeat(destination, run);
    ExpectExtracted(destination);
  }
}

TEST_F(LinuxGrammarTest, EveryFormOfImage) {
  fs::copy_file("disk.img", "two.img");
  fs::create_directories("set/inner");
  fs::copy_file("disk.img", "set/one.IMG");
  fs::copy_file("disk.img", "set/inner/deep.img");
  WriteFile("set/notes.txt", "not an image");
  fs::copy_file("disk.img", "-h.img");

  // As the shell expands a glob: every file an image, none a destination.
  Outcome run = Kestra({"-l", "disk.img", "two.img"});
  EXPECT_EQ(run.status, 0) << Repeat("glob", run);
  EXPECT_NE(run.out.find("disk.img: plain image\n"), std::string::npos);
  EXPECT_NE(run.out.find("two.img: plain image\n"), std::string::npos);

  // A pattern kestra expands itself, ignoring case; no .IMG is added.
  run = Kestra({"-l", "set/*.img"});
  EXPECT_EQ(run.status, 0) << Repeat("pattern", run);
  EXPECT_NE(run.out.find("set/one.IMG: plain image\n"), std::string::npos);
  EXPECT_EQ(run.out.find("deep.img"), std::string::npos);

  // A directory: its images; a file that is no image says nothing.
  run = Kestra({"--list", "set"});
  EXPECT_EQ(run.status, 0) << Repeat("directory", run);
  EXPECT_NE(run.out.find("set/one.IMG: plain image\n"), std::string::npos);
  EXPECT_EQ(run.out.find("notes.txt"), std::string::npos);

  // -r: every subdirectory, whatever its name.
  run = Kestra({"-l", "-r", "set/*.img"});
  EXPECT_NE(run.out.find("set/inner/deep.img: plain image\n"), std::string::npos)
      << Repeat("-r", run);

  // After "--" a name beginning with "-" is an image.
  run = Kestra({"-l", "--", "-h.img"});
  EXPECT_EQ(run.status, 0) << Repeat("--", run);
  EXPECT_NE(run.out.find("-h.img: plain image\n"), std::string::npos);

  // "-": the image on standard input.
  run = Kestra({"-o", "from-stdin", "-"}, "disk.img");
  EXPECT_EQ(run.status, 0) << Repeat("-", run);
  ExpectExtracted("from-stdin");

  // A directory without images: said once at the end, status 1.
  fs::create_directories("empty");
  run = Kestra({"-l", "empty"});
  EXPECT_EQ(run.status, 1) << Repeat("empty directory", run);
  EXPECT_EQ(run.err, "kestra: empty: no image found\n");

  // A named file that is no image, or missing: said on standard error, status 1.
  run = Kestra({"-l", "set/notes.txt", "missing.img"});
  EXPECT_EQ(run.status, 1) << Repeat("not images", run);
  EXPECT_NE(run.err.find("kestra: missing.img: No such file or directory"), std::string::npos);
}

TEST_F(LinuxGrammarTest, DirPerImageAndConvertGoBelowTheOutput) {
  const std::vector<std::uint8_t> plain = ReadFileBytes("disk.img");
  ASSERT_TRUE(WriteFileBytes("packed.img", EncodeCompressedImg(plain)));
  Outcome run = Kestra({"-d", "-o", "per", "disk.img", "packed.img"});
  EXPECT_EQ(run.status, 0) << Repeat("-d", run);
  ExpectExtracted("per/disk");
  ExpectExtracted("per/packed");

  run = Kestra({"-c", "packed.img", "-o", "ima/dir"});
  EXPECT_EQ(run.status, 0) << Repeat("-c", run);
  EXPECT_EQ(ReadFileBytes("ima/dir/packed.IMA"), plain);
  EXPECT_FALSE(fs::exists("packed.IMA"));
}

// -c makes every image it finds one exact plain NAME.IMA, and extracts
// nothing: compressed, DDI, an archive's member, and plain ones too, those
// off size at their boot sector's size.
TEST_F(LinuxGrammarTest, ConvertMakesEveryImagePlain) {
  if (!HaveCommand("zip")) GTEST_SKIP() << "zip is not installed";
  const std::vector<std::uint8_t> plain = ReadFileBytes("disk.img");
  fs::create_directories("mixed");
  fs::copy_file("disk.img", "mixed/exact.img");
  ASSERT_TRUE(WriteFileBytes("mixed/packed.img", EncodeCompressedImg(plain)));
  ASSERT_TRUE(WriteFileBytes("mixed/msd.ddi", MakeMsdDdi(plain, 160, 36)));
  std::vector<std::uint8_t> longer = plain;
  longer.resize(plain.size() + 4096, 0xE5);
  ASSERT_TRUE(WriteFileBytes("mixed/long.img", longer));
  // Trimmed of its last (empty) sectors.
  std::vector<std::uint8_t> shorter(plain.begin(), plain.end() - 8192);
  ASSERT_TRUE(WriteFileBytes("mixed/short.img", shorter));
  ASSERT_EQ(RunCommand("cd mixed && zip -q set.zip exact.img && cp exact.img member.img && "
                       "zip -q -m set.zip member.img"),
            0);
  const Outcome run = Kestra({"-c", "-o", "out", "mixed"});
  EXPECT_EQ(run.status, 0) << Repeat("-c mixed", run);
  std::vector<std::string> made;
  for (const fs::directory_entry& e : fs::directory_iterator("out")) {
    made.push_back(e.path().filename().string());
    EXPECT_EQ(ReadFileBytes(e.path().string()), plain) << e.path();
  }
  std::sort(made.begin(), made.end());
  // The zip's exact.img has the same bytes as the folder's: one file.
  EXPECT_EQ(made, (std::vector<std::string>{"exact.IMA", "long.IMA", "member.IMA", "msd.IMA",
                                            "packed.IMA", "short.IMA"}))
      << Repeat("-c mixed", run);
  EXPECT_NE(run.out.find("mixed/short.img: plain image (short), converted to "), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("kestra: mixed/short.img: shorter than its boot sector says"),
            std::string::npos)
      << run.err;
}

// An image that is its own NAME.IMA, in any letter case, is found by its
// inode and left as it is.
TEST_F(LinuxGrammarTest, ConvertLeavesAnImageThatIsItsOwnTarget) {
  const std::vector<std::uint8_t> plain = ReadFileBytes("disk.img");
  fs::copy_file("disk.img", "disk.ima");
  std::vector<std::uint8_t> longer = plain;
  longer.resize(plain.size() + 512, 0xE5);
  ASSERT_TRUE(WriteFileBytes("LONG.IMA", longer));
  const auto inode = [](const char* name) {
    struct stat st {};
    return stat(name, &st) == 0 ? st.st_ino : 0;
  };
  const ino_t before = inode("disk.ima");
  Outcome run = Kestra({"-c", "-o", ".", "disk.ima"});
  EXPECT_EQ(run.status, 0) << Repeat("-c own", run);
  EXPECT_EQ(run.err, "kestra: disk.ima: is its own .IMA, and is left as it is\n");
  EXPECT_EQ(inode("disk.ima"), before);
  EXPECT_EQ(ReadFileBytes("disk.ima"), plain);
  EXPECT_FALSE(fs::exists("disk.IMA~2"));
  // Off size, it could not be made exact in place: a failure, untouched.
  run = Kestra({"-c", "LONG.IMA"});
  EXPECT_EQ(run.status, 1) << Repeat("-c own long", run);
  EXPECT_EQ(ReadFileBytes("LONG.IMA"), longer);
  EXPECT_EQ(run.out, "LONG.IMA: plain image (long), failed\n");
}

// -r -d keeps the tree: each image's folder stands below the destination
// where the image stands below the IMAGE it was found under (that one
// itself left out); without -r every image's folder is right in it.
TEST_F(LinuxGrammarTest, RecursiveDirPerImageKeepsTheTree) {
  fs::create_directories("tree/a");
  fs::create_directories("tree/b/c");
  for (const char* image : {"tree/top.img", "tree/a/one.img", "tree/b/one.img", "tree/b/c/two.img"})
    fs::copy_file("disk.img", image);
  struct Case {
    std::vector<std::string> arguments;
    std::string dir;  // where kestra runs
    std::vector<std::string> folders;
  };
  const std::vector<Case> cases = {
      {{"-r", "-d", "-o", "out", "tree"}, ".", {"a/one", "b/c/two", "b/one", "top"}},
      {{"-r", "-d", "-o", "out", "-j", "4", "tree/"}, ".", {"a/one", "b/c/two", "b/one", "top"}},
      {{"-r", "-d", "-o", "out", "tree/*.img"}, ".", {"a/one", "b/c/two", "b/one", "top"}},
      {{"-d", "-o", "out", "tree/a", "tree/b"}, ".", {"one", "one~2"}},
      // An argument with ".." or an absolute one is taken relative to itself.
      {{"-r", "-d", "-o", "../../out", "../a", "."}, "tree/b", {"c/two", "one", "one~2"}},
      {{"-r", "-d", "-o", "out", (Dir() / "tree" / "b").string()}, ".", {"c/two", "one"}},
  };
  for (const Case& c : cases) {
    fs::remove_all("out");
    const fs::path here = fs::current_path();
    fs::current_path(c.dir);
    const Outcome run = Kestra(c.arguments);
    fs::current_path(here);
    EXPECT_EQ(run.status, 0) << Repeat(c.arguments.back(), run);
    std::vector<std::string> folders;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator("out")) {
      if (fs::exists(e.path() / "A.TXT")) folders.push_back(fs::relative(e.path(), "out").string());
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, c.folders) << Repeat(c.arguments.back(), run);
  }
}

TEST_F(LinuxGrammarTest, HelpAndVersionGoToStandardOutput) {
  for (const char* option : {"-h", "--help"}) {
    const Outcome run = Kestra({option});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, 35), "Usage: kestra [OPTION]... IMAGE...\n") << option;
  }
  for (const char* option : {"-V", "--version"}) {
    const Outcome run = Kestra({option});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.substr(0, 12), "kestra 1.82 ") << option;
    EXPECT_NE(run.out.find("Copyright"), std::string::npos);
  }
}

TEST_F(LinuxGrammarTest, UsageErrorsNameTheArgumentOnStandardError) {
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {{"--lsit", "disk.img"}, "kestra: unknown option '--lsit'"},
      {{"-x", "disk.img"}, "kestra: unknown option '-x'"},
      {{"disk.img", "-o"}, "kestra: option '-o' needs an argument"},
      {{"--color=green", "disk.img"}, "kestra: --color takes auto, always or never, not 'green'"},
      {{"-l"}, "kestra: no IMAGE given"},
      {{"--codepage", "NO-SUCH-CP", "disk.img"}, "kestra: unknown code page 'NO-SUCH-CP'"},
  };
  for (const auto& c : cases) {
    const Outcome run = Kestra(c.arguments);
    EXPECT_EQ(run.status, 2) << c.line;
    EXPECT_EQ(run.out, "") << c.line;
    EXPECT_EQ(run.err, c.line + "\nTry 'kestra --help' for more information.\n");
  }
}

// The JSON Lines of a plain, a compressed and a DDI image, parsed and checked
// against what was put into the image, field by field.
TEST_F(LinuxGrammarTest, JsonLinesOfEveryKind) {
  const std::vector<std::uint8_t> plain = ReadFileBytes("disk.img");
  ASSERT_TRUE(WriteFileBytes("packed.img", EncodeCompressedImg(plain)));
  ASSERT_TRUE(WriteFileBytes("disk.ddi", MakeMsdDdi(plain, 160, 36)));
  for (const auto& [image, kind] : {std::pair<std::string, std::string>{"disk.img", "plain"},
                                    {"packed.img", "compressed"},
                                    {"disk.ddi", "ddi"}}) {
    const Outcome run = Kestra({"--json", "-o", "json-" + kind, image});
    ASSERT_EQ(run.status, 0) << Repeat(image, run);
    const std::vector<Json> objects = ParseLines(run.out);
    ASSERT_EQ(objects.size(), 4u) << run.out;
    const std::string out = fs::current_path().string() + "/json-" + kind;
    const Json& a = objects[0];
    EXPECT_EQ(a["schema"], 2);
    EXPECT_EQ(a["event"], "entry");
    EXPECT_EQ(a["image"], image);
    EXPECT_EQ(a["path"], "A.TXT");
    EXPECT_EQ(a["short_name"], "A.TXT");
    EXPECT_EQ(a["size"], 6);
    EXPECT_EQ(a["attributes"], "A");
    EXPECT_EQ(a["write_time"], "1996-03-14T12:00:00");
    EXPECT_EQ(a["host_path"], out + "/A.TXT");
    EXPECT_EQ(objects[1]["path"], "DOCS");
    EXPECT_EQ(objects[1]["directory"], true);
    EXPECT_EQ(objects[1]["host_path"], out + "/DOCS");
    const Json& readme = objects[2];
    EXPECT_EQ(readme["short_name"], "README.TXT");
    EXPECT_EQ(readme["size"], 12);
    EXPECT_EQ(readme["attributes"], "RA");
    EXPECT_EQ(readme["host_path"], out + "/DOCS/Readme.txt");
    const Json& done = objects[3];
    EXPECT_EQ(done["event"], "image");
    EXPECT_EQ(done["path"], image);
    EXPECT_EQ(done["kind"], kind);
    EXPECT_EQ(done["outcome"], "extracted");
    EXPECT_EQ(done["files"], 2);
    EXPECT_EQ(done["directories"], 1);
    EXPECT_EQ(done["bytes"], 18);
    EXPECT_EQ(done["problems"], 0);
    ExpectExtracted("json-" + kind);
  }

  // A conversion: the .IMA by its path and size.
  Outcome run = Kestra({"--json", "-c", "-o", "ima", "packed.img"});
  std::vector<Json> objects = ParseLines(run.out);
  ASSERT_EQ(objects.size(), 1u) << run.out;
  EXPECT_EQ(objects[0]["outcome"], "converted");
  EXPECT_EQ(objects[0]["output"], fs::current_path().string() + "/ima/packed.IMA");
  EXPECT_EQ(objects[0]["output_size"], plain.size());

  // A failure: its object on standard output, its line on standard error.
  WriteFile("junk.img", "no image");
  run = Kestra({"--json", "-l", "junk.img"});
  EXPECT_EQ(run.status, 1);
  objects = ParseLines(run.out);
  ASSERT_EQ(objects.size(), 1u) << run.out;
  EXPECT_EQ(objects[0]["kind"], "none");
  EXPECT_EQ(objects[0]["outcome"], "failed");
  EXPECT_EQ(run.err, "kestra: junk.img: not a floppy image\n");
}

TEST_F(LinuxGrammarTest, TestReadsEverythingAndWritesNothing) {
  fs::copy_file("disk.img", "damaged.img");
  // A size far past the file's one cluster: its chain ends too early.
  const std::uint32_t entry = FindShortEntry("damaged.img", "README  TXT");
  ASSERT_NE(entry, 0u);
  PatchImage32("damaged.img", entry + 28, 100000);

  Outcome run = Kestra({"-t", "disk.img", "-o", "never"});
  EXPECT_EQ(run.status, 0) << Repeat("-t whole", run);
  EXPECT_EQ(run.out, "disk.img: plain image, tested 2 files, 1 directory, 18 bytes\n");
  run = Kestra({"--test", "-d", "-c", "damaged.img"});
  EXPECT_EQ(run.status, 1) << Repeat("-t damaged", run);
  // The console says what became of the image; standard error says why.
  EXPECT_EQ(run.out, "damaged.img: plain image, failed (2 files, 1 directory, 100006 bytes)\n");
  EXPECT_EQ(run.err, "kestra: damaged.img:DOCS/Readme.txt: damaged cluster chain\n");
  run = Kestra({"-t", "--json", "damaged.img"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("kestra: damaged.img:DOCS/Readme.txt: damaged cluster chain"),
            std::string::npos)
      << run.err;
  // Nothing was written: only the images are here.
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(".")) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"damaged.img", "disk.img"}));
}

// --include: only matching entries, and the directories on their way.
TEST_F(LinuxGrammarTest, IncludeTakesOnlyMatchingEntries) {
  Outcome run = Kestra({"-o", "only", "--include", "docs/*.TXT", "disk.img"});
  EXPECT_EQ(run.status, 0) << Repeat("-i", run);
  EXPECT_EQ(ReadFile("only/DOCS/Readme.txt"), "read me too\n");
  EXPECT_FALSE(fs::exists("only/A.TXT"));
  run = Kestra({"-l", "-i", "*.txt", "-i", "none/*", "disk.img"});
  EXPECT_NE(run.out.find("A.TXT"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("DOCS"), std::string::npos) << run.out;
}

// -i ignores the case of every letter, and takes an entry by its 8.3 alias.
TEST_F(LinuxGrammarTest, IncludeFoldsEveryLetterAndKnowsAliases) {
  WriteFile("src/A very long name.tex", "tex\n");
  WriteFile("src/Café au lait.txt", "milk\n");
  ASSERT_TRUE(MakeImage("long.img", "1440"));
  ASSERT_TRUE(CopyTreeIntoImage("long.img", "src"));
  for (const char* pattern : {"averyl~1.tex", "A VERY*"}) {
    const Outcome run = Kestra({"-l", "-i", pattern, "long.img"});
    EXPECT_NE(run.out.find("A very long name.tex"), std::string::npos) << pattern << run.out;
    EXPECT_EQ(run.out.find("Café"), std::string::npos) << pattern << run.out;
  }
  const Outcome run = Kestra({"-l", "-i", "CAFÉ*", "long.img"});
  EXPECT_NE(run.out.find("Café au lait.txt"), std::string::npos) << run.out;
}

// Paths inside an image are held whole: two nested folders of 120 characters
// and the files in them, taken by a pattern of three levels.
TEST_F(LinuxGrammarTest, IncludeMatchesPathsPastTwoHundredFiftyFiveBytes) {
  const std::string first(120, 'a');
  const std::string second(120, 'b');
  WriteFile("deep/" + first + "/" + second + "/first file.txt", "one\n");
  WriteFile("deep/" + first + "/" + second + "/second file.txt", "two\n");
  ASSERT_TRUE(MakeImage("deep.img", "1440"));
  ASSERT_TRUE(CopyTreeIntoImage("deep.img", "deep"));
  const Outcome run = Kestra({"-o", "out", "-i", "*/*/*.txt", "deep.img"});
  EXPECT_EQ(run.status, 0) << Repeat("deep", run);
  EXPECT_EQ(ReadFile("out/" + first + "/" + second + "/first file.txt"), "one\n");
  EXPECT_EQ(ReadFile("out/" + first + "/" + second + "/second file.txt"), "two\n");
}

// An archive's members are shown after a "/", and -q leaves out its kind line.
TEST_F(LinuxGrammarTest, ArchiveMembersAreShownAsLinuxPaths) {
  if (!HaveCommand("gzip")) GTEST_SKIP() << "gzip is not installed";
  ASSERT_EQ(RunCommand("gzip -k disk.img"), 0);
  Outcome run = Kestra({"-l", "disk.img.gz"});
  EXPECT_EQ(run.status, 0) << Repeat("gz", run);
  EXPECT_NE(run.out.find("disk.img.gz/disk.img: plain image\n"), std::string::npos) << run.out;
  run = Kestra({"-q", "-o", "out", "disk.img.gz"});
  EXPECT_EQ(run.out, "");
  ExpectExtracted("out");
}

TEST_F(LinuxGrammarTest, QuietWritesOnlyFailures) {
  WriteFile("junk.img", "no image");
  const Outcome run = Kestra({"-q", "-o", "out", "disk.img", "junk.img"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "junk.img: no image, failed\n");
  EXPECT_EQ(run.err, "kestra: junk.img: not a floppy image\n");
  ExpectExtracted("out");
  EXPECT_EQ(Kestra({"-q", "-l", "disk.img"}).out, "");
}

// The summary line after a listing, against what mdir says of the image.
TEST_F(LinuxGrammarTest, ListingEndsWithTheSummaryLineMdirAgreesWith) {
  ASSERT_TRUE(LabelImage("disk.img", "FLOPPY"));
  const std::string mdir = CaptureMtool("mdir", "disk.img", {"-/", "::"});
  const std::size_t free_at = mdir.rfind(" bytes free");
  ASSERT_NE(free_at, std::string::npos) << mdir;
  std::string free_bytes;
  for (std::size_t i = mdir.rfind('\n', free_at) + 1; i < free_at; ++i) {
    if (mdir[i] != ' ') free_bytes += mdir[i];
  }
  EXPECT_NE(mdir.find("is FLOPPY"), std::string::npos) << mdir;
  EXPECT_NE(mdir.find(" 18 bytes"), std::string::npos) << mdir;

  const Outcome run = Kestra({"-l", "disk.img"});
  const std::size_t last = run.out.rfind('\n', run.out.size() - 2);
  std::string line = run.out.substr(last + 1);
  std::string digits;
  for (const char c : line.substr(line.find("bytes, "))) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) digits += c;
  }
  EXPECT_EQ(line.substr(0, line.find(" bytes, ")),
            "disk.img: plain image, listed 2 files, 1 directory, 18");
  EXPECT_TRUE(line.ends_with(" bytes free, label FLOPPY\n")) << line;
  EXPECT_EQ(digits, free_bytes) << line << mdir;
}

// The listing's columns are for tools: on an image with a file of every
// attribute combination, awk's sum of the size column is the bytes the
// files hold, and cut takes the attributes and the paths as they are.
TEST_F(LinuxGrammarTest, ToolsCutTheListingColumns) {
  if (!HaveCommand("awk") || !HaveCommand("cut")) GTEST_SKIP() << "awk or cut is not installed";
  ASSERT_TRUE(LabelImage("disk.img", "TWO WORDS"));
  std::uint64_t total = 18;
  fs::create_directories("every");
  for (int bits = 0; bits < 16; ++bits) {
    const std::string name = "F" + std::to_string(bits) + ".BIN";
    const std::size_t size = 1000 + 777 * static_cast<std::size_t>(bits);
    total += size;
    WriteFile("every/" + name, std::string(size, 'x'));
  }
  ASSERT_TRUE(CopyIntoImage("disk.img", "every"));
  for (int bits = 0; bits < 16; ++bits) {
    const std::string name = "::every/F" + std::to_string(bits) + ".BIN";
    for (const auto& [bit, letter] : {std::pair{1, 'r'}, {2, 'h'}, {4, 's'}, {8, 'a'}}) {
      const std::string flag = ((bits & bit) != 0 ? "+" : "-") + std::string(1, letter);
      ASSERT_TRUE(SetImageAttr("disk.img", flag, name)) << flag << " " << name;
    }
  }
  const auto shell = [](const std::string& pipeline) {
    return CaptureCommand(ShellQuote(KestraBinary()) + " -l disk.img | " + pipeline);
  };
  EXPECT_EQ(shell("awk '{s += $4} END {print s}'"), std::to_string(total) + "\n");
  // Each combination once, in its fixed place.
  const std::string fields = shell("cut -c21-25,37- | sort");
  for (int bits = 0; bits < 16; ++bits) {
    std::string field = "-";
    field += (bits & 1) != 0 ? 'R' : '-';
    field += (bits & 2) != 0 ? 'H' : '-';
    field += (bits & 4) != 0 ? 'S' : '-';
    field += (bits & 8) != 0 ? 'A' : '-';
    const std::string line = field + " every/F" + std::to_string(bits) + ".BIN\n";
    EXPECT_NE(fields.find(line), std::string::npos) << line << fields;
  }
  EXPECT_NE(fields.find("----A A.TXT\n"), std::string::npos) << fields;
  EXPECT_NE(fields.find("D---- DOCS/\n"), std::string::npos) << fields;
}

// Every message names what it is about and why, once.
TEST_F(LinuxGrammarTest, MessagesNameTheirSubjectAndReason) {
  if (!HaveCommand("zip")) GTEST_SKIP() << "zip is not installed";
  fs::create_directories("empty");
  WriteFile("f.txt", "text\n");
  ASSERT_EQ(RunCommand("zip -q set.zip disk.img f.txt && zip -q none.zip f.txt"), 0);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-l", ""}, 1, "kestra: '': No such file or directory\n"},
      {{"-l", "empty"}, 1, "kestra: empty: no image found\n"},
      {{"-l", "empty", "empty/"},
       1,
       "kestra: empty: no image found\nkestra: empty/: no image found\n"},
      {{"--list=x", "disk.img"},
       2,
       "kestra: option '--list' doesn't allow an argument\n"
       "Try 'kestra --help' for more information.\n"},
      {{"--li=x", "disk.img"},
       2,
       "kestra: option '--list' doesn't allow an argument\n"
       "Try 'kestra --help' for more information.\n"},
      {{"--lsit", "disk.img"},
       2,
       "kestra: unknown option '--lsit'\nTry 'kestra --help' for more information.\n"},
      // The archive's one image is listed; its other member is no failure.
      {{"-l", "set.zip"}, 0, ""},
      {{"-l", "none.zip"}, 1, "kestra: none.zip: no image found\n"},
  };
  for (const Case& c : cases) {
    const Outcome run = Kestra(c.arguments);
    const std::string shown = c.arguments[0] + " " + c.arguments[1];
    EXPECT_EQ(run.status, c.status) << Repeat(shown, run);
    EXPECT_EQ(run.err, c.err) << Repeat(shown, run);
  }
  EXPECT_EQ(Kestra({"-l", "none.zip"}).out, "none.zip: failed\n");
  // -q: the image's own line, with its path, says it failed.
  fs::copy_file("disk.img", "damaged.img");
  const std::uint32_t entry = FindShortEntry("damaged.img", "README  TXT");
  ASSERT_NE(entry, 0u);
  PatchImage32("damaged.img", entry + 28, 100000);
  const Outcome quiet = Kestra({"-q", "-t", "disk.img", "damaged.img"});
  EXPECT_EQ(quiet.out, "damaged.img: plain image, failed (2 files, 1 directory, 100006 bytes)\n");
  EXPECT_EQ(quiet.err, "kestra: damaged.img:DOCS/Readme.txt: damaged cluster chain\n");
}

// A named pipe and a process substitution are read as "-" is; a pipe that
// a directory holds is passed over, never opened (which would wait for a
// writer that never comes).
TEST_F(LinuxGrammarTest, NamedPipesAreReadAsStandardInput) {
  if (!HaveCommand("bash") || !HaveCommand("gzip") || !HaveCommand("mkfifo")) {
    GTEST_SKIP() << "bash, gzip or mkfifo is not installed";
  }
  ASSERT_EQ(RunCommand("gzip -k disk.img && mkfifo pipe.img"), 0);
  const std::string kestra = "TZ=UTC timeout 60 " + ShellQuote(KestraBinary());
  int status = -1;
  const std::string substituted =
      CaptureCommand("bash -c " + ShellQuote(kestra + " -o sub <(zcat disk.img.gz)"), &status);
  EXPECT_EQ(status, 0) << substituted;
  EXPECT_NE(substituted.find(": plain image, extracted 2 files, 1 directory, 18 bytes"),
            std::string::npos)
      << substituted;
  ExpectExtracted("sub");
  const std::string piped =
      CaptureCommand("(cat disk.img > pipe.img &) && " + kestra + " -l pipe.img", &status);
  EXPECT_EQ(status, 0) << piped;
  EXPECT_EQ(piped.rfind("pipe.img: plain image\n", 0), 0u) << piped;
  // In a directory, and by -r: passed over.
  fs::create_directories("held/deeper");
  fs::copy_file("disk.img", "held/deeper/disk.img");
  ASSERT_EQ(RunCommand("mkfifo held/p.img held/deeper/q.img"), 0);
  for (const std::string arguments : {" -l held/deeper", " -r -l 'held/*.img'"}) {
    std::string command = kestra;
    command += arguments;
    command += " 2>&1";
    const std::string out = CaptureCommand(command, &status);
    EXPECT_EQ(status, 0) << arguments << "\n" << out;
    EXPECT_EQ(out.find("p.img"), std::string::npos) << out;
    EXPECT_EQ(out.find("q.img"), std::string::npos) << out;
    EXPECT_NE(out.find("held/deeper/disk.img: plain image, listed"), std::string::npos) << out;
  }
}

// Eight kestra processes at once under xargs -P 8, into one destination
// with -d: every file of every image arrives, and no temporary file of the
// compressed ones is left or shared.
TEST_F(LinuxGrammarTest, EightAtOnceUnderXargsLoseNothing) {
  if (!HaveCommand("xargs")) GTEST_SKIP() << "xargs is not installed";
  // Each image its own file of its own size, every second one compressed.
  fs::create_directories("set");
  fs::create_directories("tmp");
  for (int i = 0; i < 16; ++i) {
    const std::string own = "own" + std::to_string(i) + ".bin";
    WriteFile(own, std::string(std::size_t(20000 + i), 'x'));
    const std::string plain = "plain" + std::to_string(i) + ".img";
    fs::copy_file("disk.img", plain);
    ASSERT_TRUE(CopyIntoImage(plain, own, "::OWN.BIN"));
    const std::string name = "set/disk" + std::to_string(i) + ".img";
    if (i % 2 == 0) {
      fs::rename(plain, name);
    } else {
      ASSERT_TRUE(WriteFileBytes(name, EncodeCompressedImg(ReadFileBytes(plain))));
    }
  }
  const std::string command = "ls set/*.img | TMP=tmp TZ=UTC timeout 60 xargs -P 8 -n 1 " +
                              ShellQuote(KestraBinary()) + " -q -d -o out >xargs.txt 2>&1";
  int status = -1;
  CaptureCommand(command, &status);
  EXPECT_EQ(status, 0) << ReadFile("xargs.txt");
  for (int i = 0; i < 16; ++i) {
    const fs::path dir = fs::path("out") / ("disk" + std::to_string(i));
    ExpectExtracted(dir);
    EXPECT_EQ(ReadFile(dir / "OWN.BIN"), std::string(std::size_t(20000 + i), 'x')) << dir;
  }
  EXPECT_TRUE(fs::is_empty("tmp")) << "a temporary file was left";
}

// --- names and host paths, whole ----------------------------------------

// A directory name of n bytes below the current directory, in parts of at
// most 200 bytes: an output folder whose path is long.
std::string LongOutput(std::size_t n) {
  std::string path;
  while (path.size() + 1 < n) {
    if (!path.empty()) path += '/';
    path += std::string(std::min<std::size_t>(200, n - path.size() - 1), 'o');
  }
  return path;
}

bool HasHexField(const Json& object) {
  for (const auto& [key, value] : object.items()) {
    if (key.size() > 4 && key.substr(key.size() - 4) == "_hex") return true;
  }
  return false;
}

// Every class of name, and output folders far past 255 bytes: each entry's
// host_path is the whole, valid UTF-8 path of the file that is really there,
// and its path inside the image has "/" between levels.
TEST_F(LinuxGrammarTest, JsonHostPathsAreTheFilesThemselves) {
  const std::vector<std::string> names = {
      "中文名.txt",       "日本語のかな.txt",   "한국어.txt",    "Ελληνικά.txt", "Кириллица.txt",
      "naïve résumé.txt", "文件１（全角）.txt", "emoji one.txt", "lone one.txt"};
  for (const std::string& name : names) WriteFile("names/SUB/" + name, name);
  ASSERT_TRUE(MakeImage("names.img", "1440"));
  ASSERT_TRUE(CopyTreeIntoImage("names.img", "names"));
  PatchLongName("names.img", FindShortEntry("names.img", "EMOJIO~1TXT"), u"a\U0001F600b.txt");
  PatchLongName("names.img", FindShortEntry("names.img", "LONEON~1TXT"), u"a\xD800z.txt");
  std::vector<std::string> expected = {"SUB"};
  for (const std::string& name : names) {
    if (name == "emoji one.txt") {
      expected.push_back("SUB/a\U0001F600b.txt");
    } else if (name == "lone one.txt") {
      expected.push_back("SUB/a_z.txt");
    } else {
      expected.push_back("SUB/" + name);
    }
  }
  for (const std::size_t length : {std::size_t{3}, std::size_t{365}, std::size_t{5000}}) {
    const std::string output = LongOutput(length);
    const std::string below = fs::current_path().string() + "/" + output + "/";
    const Outcome run = Kestra({"--json", "-o", output, "names.img"});
    ASSERT_EQ(run.status, 0) << Repeat(output, run);
    std::vector<std::string> paths;
    for (const Json& object : ParseLines(run.out)) {
      EXPECT_FALSE(HasHexField(object)) << object.dump();
      if (object["event"] != "entry") continue;
      const std::string path = object["path"];
      paths.push_back(path);
      EXPECT_EQ(object["host_path"], below + path);
      // Past PATH_MAX a path can be checked only from a folder on the way.
      if (length < 4000) {
        EXPECT_TRUE(fs::exists(fs::path(object["host_path"].get<std::string>()))) << path;
      }
    }
    std::sort(paths.begin(), paths.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(paths, expected) << length;
    fs::remove_all(fs::path(output).begin()->string());
  }
}

// A conversion kept as .IMA below a long output folder, and a failure there:
// the JSON and standard error name them whole.
TEST_F(LinuxGrammarTest, LongOutputPathsAreNeverCut) {
  ASSERT_TRUE(WriteFileBytes("disk.ddi", MakeMsdDdi(ReadFileBytes("disk.img"), 160, 36)));
  const std::string output = LongOutput(365);
  const std::string absolute = fs::current_path().string() + "/" + output;
  Outcome run = Kestra({"-c", "--json", "-o", output, "disk.ddi"});
  ASSERT_EQ(run.status, 0) << Repeat("-c", run);
  const std::vector<Json> objects = ParseLines(run.out);
  ASSERT_EQ(objects.size(), 1u) << run.out;
  EXPECT_EQ(objects[0]["output"], absolute + "/disk.IMA");
  EXPECT_TRUE(fs::is_regular_file(absolute + "/disk.IMA"));
  // A directory where the image has a file: that file cannot be made.
  fs::create_directories(absolute + "/A.TXT");
  run = Kestra({"-q", "-o", output, "disk.img"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "kestra: " + absolute + "/A.TXT: Is a directory\n") << Repeat("-q", run);
}

// Paths inside images and archives have "/" between levels in every line of
// the Linux command line: the listing, a fault's line and standard error.
TEST_F(LinuxGrammarTest, EveryPathShownUsesSlashes) {
  if (!HaveCommand("zip")) GTEST_SKIP() << "zip is not installed";
  Outcome run = Kestra({"-l", "disk.img"});
  EXPECT_NE(run.out.find(" DOCS/Readme.txt\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\\'), std::string::npos) << run.out;
  fs::create_directories("tmp/x");
  fs::copy_file("disk.img", "tmp/x/disk.img");
  ASSERT_EQ(RunCommand("zip -q -P secret enc.zip tmp/x/disk.img"), 0);
  run = Kestra({"-l", "enc.zip"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("enc.zip/tmp/x/disk.img: failed\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\\'), std::string::npos) << run.out;
  EXPECT_EQ(run.err.rfind("kestra: enc.zip/tmp/x/disk.img: ", 0), 0u) << run.err;
}

}  // namespace

}  // namespace kestra
