// The Linux command line reads each disk's 8.3 names in the code page the
// disk's own names show, else the locale's: the real binary, run with no
// option under each locale, on disks whose entries are written byte for byte.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "tests/program/kestra_run.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

using Json = nlohmann::json;

struct LocaleCase {
  const char* title;
  std::vector<RawDirEntry> entries;
  const char* environment;         // what the run is given, as "VAR=value ..."
  std::vector<std::string> names;  // the short names the listing must show
  const char* code_page;           // what the image's JSON object says
};

std::vector<LocaleCase> Cases() {
  const RawDirEntry gb{
      "\xD6\xD0\xCE\xC4\xD7\xCA\xC1\xCF"
      "TXT",
      u""};
  const RawDirEntry accents{"R\x82SUM\x82  TXT", u""};
  const RawDirEntry alias{"\x8ERGER   DOC", u"\u00C4rger.doc"};
  const RawDirEntry cyrillic{"\x8E\x92\x97\xF0\x92   TXT", u""};
  return {
      {"gb2312 under a German locale", {gb}, "LANG=de_DE.UTF-8", {"中文资料.TXT"}, "CP936"},
      {"gb2312 under C", {gb}, "LANG=C.UTF-8", {"中文资料.TXT"}, "CP936"},
      {"accents under a French locale", {accents}, "LANG=fr_FR.UTF-8", {"RéSUMé.TXT"}, "CP850"},
      {"accents under an English locale", {accents}, "LANG=en_US.UTF-8", {"RéSUMé.TXT"}, "CP437"},
      {"an alias shows its page under a Chinese locale",
       {alias, accents},
       "LANG=zh_CN.UTF-8",
       {"ÄRGER.DOC", "RéSUMé.TXT"},
       "CP850"},
      {"LC_ALL wins over LANG",
       {cyrillic},
       "LANG=de_DE.UTF-8 LC_ALL=ru_RU.UTF-8",
       {"ОТЧЁТ.TXT"},
       "CP866"},
      {"KESTRA_CODEPAGE wins over the disk",
       {gb},
       "LANG=zh_CN.UTF-8 KESTRA_CODEPAGE=CP437",
       {"╓╨╬─╫╩┴╧.TXT"},
       nullptr},
  };
}

class CodePageRunTest : public TempDirTest, public testing::WithParamInterface<LocaleCase> {};

// The entries of a listing's JSON, and its one image object.
void ReadJson(const std::string& output, std::vector<std::string>& names, Json& image) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const Json object = Json::parse(line);
    if (object["event"] == "entry") names.push_back(object["short_name"]);
    if (object["event"] == "image") image = object;
  }
}

TEST_P(CodePageRunTest, ListsTheNamesInTheDisksCodePage) {
  SKIP_WITHOUT_MTOOLS();
  const LocaleCase& c = GetParam();
  ASSERT_TRUE(MakeImage("disk.img", "1440"));
  const ImageGeometry geometry = ReadGeometry("disk.img");
  ASSERT_TRUE(AddRawEntries("disk.img", geometry.root_offset, geometry.root_bytes, c.entries));
  const std::string command = "env -u KESTRA_CODEPAGE -u LC_ALL -u LC_CTYPE -u LANG " +
                              std::string(c.environment) + " " + ShellQuote(KestraBinary()) +
                              " --json -l disk.img";
  const KestraResult run = CaptureSplit(command);
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> names;
  Json image;
  ReadJson(run.output, names, image);
  EXPECT_EQ(names, c.names);
  if (c.code_page == nullptr) {
    EXPECT_FALSE(image.contains("code_page")) << image;
  } else {
    EXPECT_EQ(image.value("code_page", ""), c.code_page) << image;
  }
}

// Bytes the chosen page cannot decode pass unchanged, with one line for the
// image that names the option to use.
using CodePageLineTest = TempDirTest;

TEST_F(CodePageLineTest, UndecodableNamesGetOneLineNamingTheOption) {
  SKIP_WITHOUT_MTOOLS();
  ASSERT_TRUE(MakeImage("disk.img", "1440"));
  const ImageGeometry geometry = ReadGeometry("disk.img");
  ASSERT_TRUE(AddRawEntries("disk.img", geometry.root_offset, geometry.root_bytes,
                            {{"\xFF"
                              "A      TXT",
                              u""},
                             {"\xFF"
                              "B      TXT",
                              u""}}));
  const KestraResult run =
      CaptureSplit("env -u KESTRA_CODEPAGE -u LC_ALL -u LC_CTYPE LANG=zh_CN.UTF-8 " +
                   ShellQuote(KestraBinary()) + " -l disk.img");
  ASSERT_EQ(run.status, 0) << run.output;
  // Standard error says why, once.
  std::size_t lines = 0;
  for (const std::string& line : run.errors) {
    if (line.find("--codepage") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 1u) << run.output;
  EXPECT_NE(run.output.find("\xFF"
                            "A.TXT"),
            std::string::npos)
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(Locales, CodePageRunTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<LocaleCase>& param_info) {
                           std::string name = param_info.param.title;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace

}  // namespace kestra
