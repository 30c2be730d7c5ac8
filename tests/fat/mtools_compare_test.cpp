// A full 1.44 MB disk of 200 files, read by both walks and by mtools itself:
// the extracted tree must equal what mcopy takes out, and the listing must
// agree with mdir in names, sizes and times.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "tests/fat/walk_fixture.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// What both sides say about one entry of the disk.
struct Seen {
  std::string size;   // decimal, or "<DIR>"
  std::string stamp;  // YYYY-MM-DD HH:MM
  // EXPECT_EQ on the two maps compares their values with this; the operator below lets a failure
  // print them readably.
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << s.size << " " << s.stamp;
  }
};

// Each step adds 13 days, one hour and two seconds, so i = 1 gives 1995-01-14 01:00:02. The
// seconds stay even because a DOS time counts in steps of two; an odd one would not survive the
// image. UTC keeps the text free of the host's time zone.
std::string StampAt(int i) {
  const std::time_t base = 788918400;  // 1995-01-01 00:00:00 UTC
  const std::time_t when = base + static_cast<std::time_t>(i) * (13 * 86400 + 3602);
  std::tm parts{};
  gmtime_r(&when, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// Mixes the edge cases of a cluster chain: empty files (0, 17, 34), exact multiples of 512 (13
// gives 4 * 512 = 2048) and uneven sizes below 10000 (1 gives 7919, 2 gives 5838).
std::size_t SizeAt(int i) {
  if (i % 17 == 0) return 0;
  if (i % 13 == 0) return 512u * static_cast<std::size_t>(i % 5 + 1);
  return static_cast<std::size_t>(i) * 7919u % 10000u;
}

std::string Number(int i) {
  // Three digits with leading zeros, 7 becoming "007"; this holds for 0 to 999.
  std::string digits = std::to_string(1000 + i).substr(1);
  return digits;
}

// path relative to root -> content and modification time, files only.
std::map<std::string, std::pair<std::string, std::string>> TreeOf(const fs::path& root) {
  std::map<std::string, std::pair<std::string, std::string>> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).string();
    if (entry.is_directory()) {
      // Directories are entered too, so a missing or extra one fails the comparison, but with an
      // empty time, which leaves their times out of it.
      tree[relative] = {"<dir>", ""};
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    // For an empty file this inserts nothing and sets the fail bit, yet str() still gives the
    // empty string wanted.
    content << in.rdbuf();
    tree[relative] = {content.str(), MtimeText(entry.path())};
  }
  return tree;
}

// mdir -/ -a: "Directory for ::/A/B" heads each directory; entry lines are
// the 8.3 name, size or <DIR>, date, time and the long name if there is one.
std::map<std::string, Seen> ParseMdir(const std::string& output) {
  static const std::regex kHead(R"(^Directory for ::/(.*)$)");
  static const std::regex kEntry(
      R"(^(.{8}) (.{3}) +(<DIR>|\d+) +(\d{4}-\d\d-\d\d) +(\d+):(\d\d) *(.*)$)");
  std::map<std::string, Seen> seen;
  std::string directory;
  std::istringstream lines(output);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, kHead)) {
      // The root's heading has nothing after "::/", so its entries get no prefix; the others get
      // "A/B/". The prefix holds until the next heading.
      directory = m[1].str().empty() ? "" : m[1].str() + "/";
      continue;
    }
    // Passes over the lines that are neither heading nor entry, such as blank lines and totals.
    if (!std::regex_match(line, m, kEntry)) continue;
    std::string name = m[7].str();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty()) {
      std::string base = m[1].str();
      std::string ext = m[2].str();
      // For an all-blank field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
      // field is erased. An extension emptied this way adds no dot.
      base.erase(base.find_last_not_of(' ') + 1);
      ext.erase(ext.find_last_not_of(' ') + 1);
      if (!ext.empty()) base.append(".").append(ext);
      name = base;
    }
    // mdir shows these in each subdirectory, while our listing leaves them out.
    if (name == "." || name == "..") continue;
    // mdir may print the hour with one digit; "9" becomes "09" to match our stamp.
    const std::string hour = (m[5].str().size() == 1 ? "0" : "") + m[5].str();
    seen[directory + name] = {m[3].str(), m[4].str() + " " + hour + ":" + m[6].str()};
  }
  return seen;
}

// Our listing lines: size in columns 11-19 or <DIR>, MM-DD-YYYY HH:MM:SS from
// column 24, the path from column 46.
std::map<std::string, Seen> ParseListing(const std::vector<std::string>& lines) {
  std::map<std::string, Seen> seen;
  for (const std::string& line : lines) {
    if (line.size() < 46) continue;
    // Takes columns 11-23, wide enough for a number or <DIR> with the blanks around it, which are
    // then trimmed.
    std::string size = line.substr(10, 13);
    size.erase(0, size.find_first_not_of(' '));
    size.erase(size.find_last_not_of(' ') + 1);
    const std::string date = line.substr(23, 10);
    // Turns 11-17-2011 10:05:30 into 2011-11-17 10:05; the seconds go, as the mdir side has none.
    const std::string stamp = date.substr(6, 4) + "-" + date.substr(0, 2) + "-" +
                              date.substr(3, 2) + " " + line.substr(34, 5);
    // The decoding must come before the backslashes are replaced: in GBK the byte 5C can be the
    // second half of a character, as in 81 5C, and replacing it first would break the name.
    std::string path = GbkToHost(line.substr(45));
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    seen[path] = {size, stamp};
  }
  return seen;
}

class MtoolsCompareTest : public WalkTest {
 protected:
  void SetUp() override {
    WalkTest::SetUp();
    if (!MissingMtool().empty()) GTEST_SKIP() << MissingMtool() << " (mtools) is not installed";
    // The counter runs on through all the add calls below, so each file gets the size, content and
    // stamp of its own number.
    int i = 0;
    const auto add = [&](const std::string& path) {
      WriteSource(path, PatternBytes(SizeAt(i), static_cast<unsigned>(i)), StampAt(i));
      ++i;
    };
    const std::string chinese_dir = "\xe4\xb8\xad\xe6\x96\x87\xe7\x9b\xae\xe5\xbd\x95";  // 中文目录
    const std::string chinese_file = "\xe9\x95\xbf\xe5\x90\x8d";                         // 长名
    for (int k = 0; k < 10; ++k) add("ROOT" + Number(k) + ".TXT");
    for (int k = 0; k < 6; ++k) add("Root file " + Number(k) + " with blanks.dat");
    // The first character of these names is 81 5C in GBK, which puts a backslash byte inside a
    // name of both walks.
    for (int k = 0; k < 4; ++k) add("\xe4\xb9\x97" + chinese_file + Number(k) + ".txt");
    for (int k = 0; k < 60; ++k) add("DIR1/D1F" + Number(k) + ".BIN");
    for (int k = 0; k < 40; ++k) add("DIR1/SUB/Sub file number " + Number(k) + ".text");
    for (int k = 0; k < 40; ++k) add("Long Directory Name/" + chinese_file + Number(k) + ".doc");
    for (int k = 0; k < 40; ++k) add(chinese_dir + "/FILE" + Number(k) + ".TXT");
    // 10 + 6 + 4 + 60 + 40 + 40 + 40; the tests below rely on this total.
    ASSERT_EQ(i, 200);
    image_ = BuildImage("1440");
  }

  std::string image_;
};

TEST_F(MtoolsCompareTest, ExtractionEqualsWhatMcopyTakesOut) {
  ASSERT_TRUE(CopyOutOfImage(image_, (Dir() / "reference").string()));
  // Room for a line per entry without a page filling up or a long path wrapping.
  UseScreen(200, 300);
  EXPECT_TRUE(Extract(image_));
  const auto ours = TreeOf(Out());
  const auto theirs = TreeOf(Dir() / "reference");
  EXPECT_EQ(ours.size(), 204u) << "200 files and 4 directories";
  // With equal counts, finding each of mcopy's paths in ours also proves that ours has none
  // besides.
  ASSERT_EQ(ours.size(), theirs.size());
  for (const auto& [path, seen] : theirs) {
    const auto it = ours.find(path);
    ASSERT_NE(it, ours.end()) << "missing: " << path;
    EXPECT_TRUE(SameBytes(it->second.first, seen.first)) << "content of " << path;
    EXPECT_EQ(it->second.second, seen.second) << "time of " << path;
  }
}

TEST_F(MtoolsCompareTest, ListingAgreesWithMdir) {
  // 204 lines fit on 300 rows, so none scrolls away before Lines() reads them.
  UseScreen(200, 300);
  List(image_);
  const auto ours = ParseListing(Lines());
  const auto theirs = ParseMdir(CaptureMtool("mdir", image_, {"-/", "-a", "::"}));
  // Checks the parser first: if it passed over entries, the comparison below would blame the
  // listing.
  EXPECT_EQ(theirs.size(), 204u);
  EXPECT_EQ(ours, theirs);
}

}  // namespace

}  // namespace kestra
