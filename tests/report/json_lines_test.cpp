// --json's lines, parsed back and checked against what the image holds.
#include "report/json_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "disk/byte_source.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

using Json = nlohmann::json;

std::vector<Json> ParseLines(const std::string& text) {
  std::vector<Json> objects;
  std::istringstream lines(text);
  // Json::parse throws on malformed text and on an empty line too, so a stray line fails the test.
  // The newline after the last object starts no further line.
  for (std::string line; std::getline(lines, line);) objects.push_back(Json::parse(line));
  return objects;
}

TEST(JsonLinesTest, AttributesTimesAndDates) {
  EXPECT_EQ(AttributeLetters(0x00), "");
  // Letters run from the lowest bit up: 0x21 is 0x01 and 0x20, hence R and then A.
  EXPECT_EQ(AttributeLetters(0x21), "RA");
  EXPECT_EQ(AttributeLetters(0x3F), "RHSVDA");
  // 1996-03-14 12:00:00: date (16 << 9 | 3 << 5 | 14), time (12 << 11).
  const std::uint32_t stamp =
      (std::uint32_t{(16u << 9) | (3u << 5) | 14u} << 16) | (12u << 11) | 7u;
  // The low five bits count units of two seconds, so the 7 gives 14 seconds; the year is 1980 +
  // 16.
  EXPECT_EQ(IsoDateTime(stamp), "1996-03-14T12:00:14");
  EXPECT_EQ(IsoDate(stamp), "1996-03-14");
}

// Raw bytes that are no UTF-8 come out as U+FFFD, with the bytes beside them.
TEST(JsonLinesTest, TextThatIsNoUtf8KeepsItsBytesInHex) {
  std::ostringstream out;
  JsonLines json(out, "disk\xff.img");
  EntryReport entry;
  entry.image_path = "CAF\x90.TXT";  // CP850's É as the disk stored it
  entry.short_name = "CAF\x90.TXT";
  json.Listed(entry);
  const std::vector<Json> objects = ParseLines(out.str());
  ASSERT_EQ(objects.size(), 1u);
  // The byte 0xFF occurs nowhere in UTF-8 and would make the line unparsable if written raw, so
  // three bytes, EF BF BD, stand in its place. The hex keeps the real name: 64 69 73 6b is "disk",
  // followed by ff.
  EXPECT_EQ(objects[0]["image"], "disk\xEF\xBF\xBD.img");
  EXPECT_EQ(objects[0]["image_hex"], "6469736bff2e696d67");
  EXPECT_EQ(objects[0]["path_hex"], std::string("434146902e545854"));
}

class JsonListingTest : public TempDirTest {};

TEST_F(JsonListingTest, EveryEntryOnceWithItsFieldsThenTheImage) {
  if (const std::string missing = MissingMtool(); !missing.empty()) GTEST_SKIP() << missing;
  const std::string image = (Dir() / "DISK.IMG").string();
  ASSERT_TRUE(MakeImage(image, "1440"));
  WriteFile("src/Readme first.txt", "hello");
  WriteFile("src/文件.txt", std::string(3000, 'x'));
  ASSERT_TRUE(CopyIntoImage(image, (Dir() / "src/Readme first.txt").string()));
  ASSERT_TRUE(MakeImageDir(image, "::DOCS"));
  ASSERT_TRUE(CopyIntoImage(image, (Dir() / "src/文件.txt").string(), "::DOCS"));
  ASSERT_TRUE(SetImageAttr(image, "+r", "::DOCS/文件.txt"));
  // A second call on the same file: the "RHA" expected below holds only if +h adds to the earlier
  // +r and does not replace it.
  ASSERT_TRUE(SetImageAttr(image, "+h", "::DOCS/文件.txt"));

  std::ifstream in(image, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  MemorySource source(bytes);
  const auto params = IsUncompressedImg(source);
  ASSERT_TRUE(params);
  std::ostringstream out;
  JsonLines json(out, image);
  ASSERT_TRUE(ListImage(source, *params, NameRules{}, json));
  // This outcome carries no counts, so the totals checked in the image line must come from the
  // entries that the same json object was given during ListImage.
  json.ImageDone({image, "plain", "listed", std::nullopt, std::nullopt, std::nullopt});

  const std::vector<Json> objects = ParseLines(out.str());
  // Three entries and the closing image line; a directory comes before what it holds.
  ASSERT_EQ(objects.size(), 4u) << out.str();
  for (const Json& object : objects) EXPECT_EQ(object["schema"], kJsonSchema);
  EXPECT_EQ(objects[0]["event"], "entry");
  EXPECT_EQ(objects[0]["path"], "Readme first.txt");
  EXPECT_EQ(objects[0]["short_name"], "README~1.TXT");
  EXPECT_EQ(objects[0]["size"], 5);
  EXPECT_EQ(objects[0]["directory"], false);
  EXPECT_FALSE(objects[0].contains("host_path")) << "a listing writes nothing";
  EXPECT_EQ(objects[1]["path"], "DOCS");
  EXPECT_EQ(objects[1]["directory"], true);
  EXPECT_EQ(objects[1]["attributes"], "D");
  EXPECT_EQ(objects[2]["path"], "DOCS/文件.txt");
  EXPECT_EQ(objects[2]["size"], 3000);
  EXPECT_EQ(objects[2]["attributes"], "RHA");
  // FAT numbers its data clusters from 2, so a file with content cannot start lower.
  EXPECT_GE(objects[2]["first_cluster"].get<int>(), 2);
  EXPECT_EQ(objects[3]["event"], "image");
  EXPECT_EQ(objects[3]["outcome"], "listed");
  EXPECT_EQ(objects[3]["files"], 2);
  EXPECT_EQ(objects[3]["directories"], 1);
  // 5 + 3000: the directory adds nothing to the bytes.
  EXPECT_EQ(objects[3]["bytes"], 3005);
  EXPECT_EQ(objects[3]["problems"], 0);
}

}  // namespace

}  // namespace kestra
