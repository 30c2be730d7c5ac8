// Names as the disk's writer meant them, on images made by mtools: every
// class of character a long name of the DOS and Windows 9x years holds comes
// out exactly as mcopy (the oracle) writes it; 8.3 names follow the NT case
// flags and the disk's code page; a long name that does not belong to its
// entry gives the 8.3 name; and no file of a run is written over by another.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "tests/fat/walk_fixture.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// relative path -> content of every file below root; directories as "<dir>".
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      files[relative] = "<dir>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    files[relative] = content.str();
  }
  return files;
}

std::string Repeat(const std::string& unit, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += unit;
  return text;
}

// One name of each class, as UTF-8.
const char* const kNames[] = {
    "README.TXT",
    "Report 2011.doc",
    "中文说明.txt",          // CJK ideographs
    "文件１.txt",            // fullwidth digits: two files that must
    "文件２.txt",            // not come out as one
    "Ｗｉｄｅ.txt",          // fullwidth letters
    "报告（一）.doc",        // CJK punctuation
    "《书名》.txt",          // beside a plain one of the same letters
    "书名.txt",              //
    "【注意】、，。.txt",    //
    "会议　记录.txt",        // the ideographic space
    "カナ.txt",              // katakana
    "ｶﾅ.txt",                // halfwidth katakana
    "ひらがな.txt",          // hiragana
    "한국어.txt",            // Hangul
    "αβγ.txt",               // Greek
    "абв.txt",               // Cyrillic
    "été.txt",               // Latin-1
    "naïve résumé.txt",      //
    "¥100.txt",              //
    "lǜ shī.txt",            // pinyin vowels
    "列夫·托尔斯泰.txt",     // the middle dot
    "①℃Ⅳ.txt",               // GBK symbols
    "“引号”—….txt",          //
    "Bier™.txt",             // not in GBK
    "Bier€.txt",             //
    "データ/αβγ/inner.txt",  // directories of such names
};

class NameClassesTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
  }

  // Puts a file into the image under a long name that neither the host nor
  // mtools could give it: mcopy writes it under an ASCII name of as many
  // units, whose long-name entries then get name's units.
  void CopyAs(const std::string& image, const std::string& content, const std::u16string& name,
              char placeholder) {
    WriteFile("long.src", content);
    const std::string ascii(name.size(), placeholder);
    ASSERT_EQ(RunMtool("mcopy", image, {(Dir() / "long.src").string(), "::" + ascii}), 0);
    const std::string listing = CaptureMtool("mdir", image, {"-a", "::"});
    const std::size_t at = listing.find(ascii);
    ASSERT_NE(at, std::string::npos) << listing;
    const std::size_t line = listing.rfind('\n', at) + 1;
    std::string short11 = listing.substr(line, 8) + listing.substr(line + 9, 3);
    const std::uint32_t entry = FindShortEntry(image, short11);
    ASSERT_NE(entry, 0u) << short11;
    static constexpr std::uint32_t kUnitAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < name.size(); ++i) {
      const std::uint32_t slot = entry - 32 * static_cast<std::uint32_t>(i / 13 + 1);
      PatchImage16(image, slot + kUnitAt[i % 13], name[i]);
    }
  }

  // The image's files as mcopy writes them.
  std::map<std::string, std::string> Oracle(const std::string& image) {
    const fs::path mc = Dir() / "mc";
    fs::create_directories(mc);
    EXPECT_EQ(RunCommand("cd " + Dir().string() +
                         " && MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C.UTF-8 mcopy -s -m -n -i " +
                         image + " '::*' mc/ >/dev/null 2>&1"),
              0);
    return FilesBelow(mc);
  }
};

TEST_F(NameClassesTest, EveryClassArrivesAsMcopyWritesIt) {
  int n = 0;
  for (const char* name : kNames) WriteSource(name, "content " + std::to_string(n++));
  // Near the host's limit: 120 two-byte UTF-8 characters take 484 bytes in
  // GB18030, and the name is still the host's.
  const std::string near_limit = Repeat("ö", 120) + ".txt";
  WriteSource(near_limit, "near the limit");
  WriteSource("emoji one.txt", "emoji");
  WriteSource("extb name.txt", "extension B");
  WriteSource("lone one.txt", "lone surrogate");
  const std::string image = BuildImage();
  // mtools writes a name that fits 8.3 in its own code page (850 unless it
  // is told otherwise) without a long name, as "¥100.txt".
  code_page = CodePage{"CP850"};
  // Characters outside the BMP, written into the long-name entries.
  PatchLongName(image, FindShortEntry(image, "EMOJIO~1TXT"), u"a\U0001F600b.txt");
  PatchLongName(image, FindShortEntry(image, "EXTBNA~1TXT"), u"\U00020000x.txt");
  PatchLongName(image, FindShortEntry(image, "LONEON~1TXT"), u"a\xD800z.txt");

  EXPECT_TRUE(Extract(image));
  const std::map<std::string, std::string> ours = FilesBelow(Out());
  std::map<std::string, std::string> oracle = Oracle(image);
  ASSERT_FALSE(oracle.empty());
  // mcopy writes each half of a surrogate pair as "_": those three are
  // checked below.
  std::erase_if(oracle, [](const auto& file) {
    return file.second == "emoji" || file.second == "extension B" ||
           file.second == "lone surrogate";
  });
  for (const auto& [path, content] : oracle) {
    const auto it = ours.find(path);
    ASSERT_NE(it, ours.end()) << path << " as mcopy writes it is missing";
    EXPECT_EQ(it->second, content) << path;
  }
  EXPECT_EQ(ours.at("a\U0001F600b.txt"), "emoji");
  EXPECT_EQ(ours.at("\U00020000x.txt"), "extension B");
  EXPECT_EQ(ours.at("a_z.txt"), "lone surrogate");  // mcopy may write another name
  EXPECT_EQ(ours.at(near_limit), "near the limit");
  // Every file arrived: as many files and directories as the image holds.
  EXPECT_EQ(ours.size(), std::size(kNames) + 2 /* データ, αβγ */ + 4);
}

// Names longer than the host allows: 255 units of characters of two and of
// four bytes, and 100 ideographs. Each is shortened between two characters,
// keeping its extension, and every file arrives.
TEST_F(NameClassesTest, NamesLongerThanTheHostAllowsAreShortened) {
  WriteSource("KEEP.TXT", "keep");
  const std::string image = BuildImage();
  const std::vector<std::pair<std::u16string, std::string>> longs = {
      {std::u16string(251, u'ö') + u".txt", "two-byte"},
      {std::u16string(251, u'한') + u".txt", "three-byte"},
      {std::u16string(100, u'文') + u".doc", "hundred ideographs"},
      {std::u16string(90, u'文') + std::u16string(10, u'字') + u".doc", "same head"},
  };
  char placeholder = 'a';
  for (const auto& [name, content] : longs) CopyAs(image, content, name, placeholder++);
  EXPECT_TRUE(Extract(image));
  std::map<std::string, std::string> arrived;
  for (const auto& entry : fs::directory_iterator(Out())) {
    const std::string name = entry.path().filename().string();
    EXPECT_LE(name.size(), 255u) << name;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    arrived[content.str()] = name;
  }
  ASSERT_EQ(arrived.size(), 5u);
  EXPECT_EQ(arrived["two-byte"], Repeat("ö", 125) + ".txt");
  EXPECT_EQ(arrived["three-byte"], Repeat("한", 83) + ".txt");
  EXPECT_EQ(arrived["hundred ideographs"], Repeat("文", 83) + ".doc");
  // Two names that agree once shortened are kept apart.
  EXPECT_EQ(arrived["same head"], Repeat("文", 83) + "~2.doc");
  const std::vector<std::string> lines = Lines();
  int shortened = 0;
  for (const std::string& line : lines) {
    if (line.rfind("  Renamed, as the host takes no name as long as ", 0) == 0) ++shortened;
  }
  EXPECT_EQ(shortened, 3);
}

struct CodePageCase {
  const char* code_page;
  const char* stored;  // the 11 bytes of the short entry
  const char* host;    // the host name, UTF-8
};

class CodePageTest : public NameClassesTest, public ::testing::WithParamInterface<CodePageCase> {};

TEST_P(CodePageTest, ShortNamesComeOutInTheDisksCodePage) {
  WriteSource("VICTIM.TXT", "payload");
  const std::string image = BuildImage();
  const std::string stored = GetParam().stored;
  PatchImage(image, FindShortEntry(image, "VICTIM  TXT"),
             std::vector<std::uint8_t>(stored.begin(), stored.end()));
  code_page = CodePage{GetParam().code_page};
  EXPECT_TRUE(Extract(image));
  EXPECT_EQ(FilesBelow(Out()), (std::map<std::string, std::string>{{GetParam().host, "payload"}}));
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, CodePageTest,
    ::testing::Values(CodePageCase{"CP437", "CAF\x82    TXT", "CAFé.TXT"},
                      CodePageCase{"CP850", "CAF\x90    TXT", "CAFÉ.TXT"},
                      CodePageCase{"CP866", "\x8F\x90\x88\x8C\x85\x90  TXT", "ПРИМЕР.TXT"},
                      CodePageCase{"BIG5", "\xA4\xA4\xA4\xE5    TXT", "中文.TXT"},
                      CodePageCase{"CP936", "\xD6\xD0\xCE\xC4    TXT", "中文.TXT"},
                      // A byte the code page cannot decode passes unchanged.
                      CodePageCase{"BIG5", "\xA4       TXT", "\xA4.TXT"}),
    [](const auto& param) { return "Case" + std::to_string(param.index); });

// mtools and Windows NT store "file1.txt" as FILE1   TXT with the case flags.
TEST_F(NameClassesTest, CaseFlagsGiveLowerCaseNames) {
  for (const char* name : {"file1.txt", "FILE2.txt", "file3.TXT", "FILE4.TXT"}) {
    WriteSource(name, name);
  }
  const std::string image = BuildImage();
  EXPECT_TRUE(Extract(image));
  EXPECT_EQ(FilesBelow(Out()), Oracle(image));
  EXPECT_EQ(FilesBelow(Out()).count("file1.txt"), 1u);
}

// Plain DOS renamed the file and left the old long name: its checksum names
// another short entry, so the entry gets its own 8.3 name.
TEST_F(NameClassesTest, OrphanLongNameIsNotUsed) {
  WriteSource("old long name.txt", "renamed by DOS");
  const std::string image = BuildImage();
  const std::uint32_t entry = FindShortEntry(image, "OLDLON~1TXT");
  ASSERT_NE(entry, 0u);
  const std::string renamed = "NEWNAME TXT";
  PatchImage(image, entry, std::vector<std::uint8_t>(renamed.begin(), renamed.end()));
  EXPECT_TRUE(Extract(image));
  EXPECT_EQ(FilesBelow(Out()),
            (std::map<std::string, std::string>{{"NEWNAME.TXT", "renamed by DOS"}}));
}

// A directory whose long name decodes to nothing is extracted whole under
// its 8.3 name.
TEST_F(NameClassesTest, DirectoryWithoutUsableLongNameKeepsItsSubtree) {
  WriteSource("empty name dir/SUB/DEEP.TXT", "deep");
  WriteSource("empty name dir/TOP.TXT", "top");
  const std::string image = BuildImage();
  // Only padding: nothing is left of the name.
  const std::uint32_t entry = FindShortEntry(image, "EMPTYN~1   ");
  ASSERT_NE(entry, 0u);
  PatchLongName(image, entry, u"\xFFFF\xFFFF");
  EXPECT_TRUE(Extract(image));
  EXPECT_EQ(FilesBelow(Out()),
            (std::map<std::string, std::string>{{"EMPTYN~1", "<dir>"},
                                                {"EMPTYN~1/SUB", "<dir>"},
                                                {"EMPTYN~1/SUB/DEEP.TXT", "deep"},
                                                {"EMPTYN~1/TOP.TXT", "top"}}));
}

// Two images into one destination: the same README stays one README; a
// different one goes to README~2.TXT, with a yellow line; what was there
// before the run is replaced. So too in a directory the first image made.
TEST_F(NameClassesTest, NoFileOfTheRunIsWrittenOver) {
  WriteFile("box/out/OLD.TXT", "from before the run");
  WriteSource("README.TXT", "same readme");
  WriteSource("NOTES.TXT", "first notes");
  WriteSource("OLD.TXT", "first image");
  WriteSource("DOCS/README.TXT", "same readme");
  WriteSource("DOCS/NOTES.TXT", "first notes");
  const std::string first = BuildImage("1440", "first.img");
  fs::remove_all(Dir() / "src");
  WriteSource("README.TXT", "same readme");
  WriteSource("NOTES.TXT", "second notes");
  WriteSource("DOCS/README.TXT", "same readme");
  WriteSource("DOCS/NOTES.TXT", "second notes");
  const std::string second = BuildImage("1440", "second.img");
  EXPECT_TRUE(Extract(first));
  EXPECT_TRUE(Extract(second));
  EXPECT_EQ(FilesBelow(Out()),
            (std::map<std::string, std::string>{{"DOCS", "<dir>"},
                                                {"DOCS/NOTES.TXT", "first notes"},
                                                {"DOCS/NOTES~2.TXT", "second notes"},
                                                {"DOCS/README.TXT", "same readme"},
                                                {"NOTES.TXT", "first notes"},
                                                {"NOTES~2.TXT", "second notes"},
                                                {"OLD.TXT", "first image"},
                                                {"README.TXT", "same readme"}}));
  const std::string renamed = "  Renamed, as this run already wrote " + DosOut() + "\\NOTES.TXT";
  const std::vector<std::string> lines = Lines();
  const auto at = std::find(lines.begin(), lines.end(), renamed);
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(*(at - 1), "  " + DosOut() + "\\NOTES~2.TXT");
  EXPECT_EQ(LineColor(renamed), kYellow);
}

// A damaged image with duplicate entries: both files arrive.
TEST_F(NameClassesTest, DuplicateEntriesBothArrive) {
  WriteSource("ONE.TXT", "one");
  WriteSource("TWO.TXT", "two");
  const std::string image = BuildImage();
  const std::string same = "ONE     TXT";
  PatchImage(image, FindShortEntry(image, "TWO     TXT"),
             std::vector<std::uint8_t>(same.begin(), same.end()));
  EXPECT_TRUE(Extract(image));
  EXPECT_EQ(FilesBelow(Out()),
            (std::map<std::string, std::string>{{"ONE.TXT", "one"}, {"ONE~2.TXT", "two"}}));
}

}  // namespace

}  // namespace kestra
