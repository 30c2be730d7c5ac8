// Deleted files and directories on a disk that mtools wrote and deleted
// from (mdel, mdeltree), read back by the deleted walk: each one's name,
// state and bytes as the table says, every whole file equal to what was
// written. Then the same disk against The Sleuth Kit (fls, icat): every
// deleted file it brings back, the walk brings back with the same bytes.
#include "fat/deleted_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "disk/attributes.h"
#include "disk/byte_source.h"
#include "disk/progress.h"
#include "fat/fat_volume.h"
#include "formats/boot_params.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

// Bytes that differ from file to file, so that misplaced clusters show.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  return bytes;
}

class StringSink : public ChainSink {
 public:
  std::string bytes;
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    bytes.append(data.begin(), data.end());
    return data.size();
  }
};

constexpr std::uint32_t kCluster = 512;
// Empty files (two entries each) enough to make OLD three clusters long.
constexpr int kNotes = 16;

// What the table says of one deleted entry.
struct Expected {
  std::string path;  // inside the image, as the walk names it
  NameSource source;
  DeletedState state;
  std::string original;  // the host file written (its bytes and name); empty for a directory
  std::uint32_t trusted = 0;
  // A fragmented file whose clusters the rule still finds: as far as the
  // rule goes, it is the original.
  bool original_as_far_as_the_rule_goes = false;
};

// The disk: every case its own directory where later writes would take its
// entries, in an order that decides which clusters each file gets (mtools
// takes the first free cluster and the first free entry).
class DeletedDiskTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    SKIP_WITHOUT_MTOOLS();
    if (!HaveCommand("mdeltree")) GTEST_SKIP() << "mdeltree (mtools) is not installed";
    ASSERT_TRUE(MakeImage(image_, "1440"));
    // OLD spans three clusters, one after the other: 16 empty files fill it
    // before any file takes a cluster.
    MakeDir("::OLD");
    for (int i = 1; i <= kNotes; ++i) {
      Copy("OLD/note " + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", 0, "::OLD/");
    }
    Copy("OLD/First file.txt", 700, "::OLD/");
    Copy("OLD/F2.BIN", 1400, "::OLD/");
    Copy("OLD/Третий.txt", 300, "::OLD/");
    for (const char* dir : {"::LIVE", "::REUSE", "::VIC", "::ARD"}) MakeDir(dir);
    for (const auto& [name, size] :
         std::vector<std::pair<std::string, std::size_t>>{{"REPORT.DOC", 1300},
                                                          {"Résumé final.txt", 700},
                                                          {"Отчёт за год.txt", 1100},
                                                          {"报告草稿.doc", 3900},
                                                          {"Ωmega notes.txt", 50},
                                                          {"EMPTY.TXT", 0}}) {
      Copy(name, size, "::");
    }
    Copy("A long file name for reuse.txt", 800, "::REUSE/");
    // Overwritten: a new file takes the first clusters of a deleted one.
    Copy("VICTIM.TXT", 1500, "::VIC/");
    Delete("::VIC/VICTIM.TXT");
    Copy("NEWER.BIN", 900, "::LIVE/");
    // Written around a live file: HOLE's cluster, then past P2.
    Copy("P1.BIN", 512, "::ARD/");
    Copy("HOLE.BIN", 300, "::ARD/");
    Copy("P2.BIN", 100, "::ARD/");
    Delete("::ARD/HOLE.BIN");
    Copy("AROUND.BIN", 1400, "::ARD/");
    Delete("::ARD/AROUND.BIN");
    // An 8.3 name takes the first of the deleted long name's entries.
    Delete("::REUSE/A long file name for reuse.txt");
    Copy("NEW.TXT", 0, "::REUSE/");
    Delete("::REUSE/NEW.TXT");
    for (const char* name : {"::REPORT.DOC", "::Résumé final.txt", "::Отчёт за год.txt",
                             "::报告草稿.doc", "::Ωmega notes.txt", "::EMPTY.TXT"}) {
      Delete(name);
    }
    ASSERT_EQ(RunMtool("mdeltree", image_, {"::OLD"}), 0);
    Load();
  }

  void MakeDir(const std::string& path) { ASSERT_TRUE(MakeImageDir(image_, path)); }
  void Delete(const std::string& path) { ASSERT_TRUE(DeleteFromImage(image_, path)); }
  void Copy(const std::string& host, std::size_t size, const std::string& to) {
    const std::string bytes = Pattern(size, static_cast<unsigned>(originals_.size() + 1));
    WriteFile("h/" + host, bytes);
    originals_[host] = bytes;
    ASSERT_EQ(RunMtool("mcopy", image_, {(Dir() / "h" / host).string(), to}), 0);
  }

  void Load() {
    bytes_ = ReadImageBytes(image_, 0, 1474560);
    source_.emplace(bytes_);
    const std::optional<BootParamBlock> params = IsUncompressedImg(*source_);
    ASSERT_TRUE(params.has_value());
    volume_ = FatVolume::Open(*source_, *params);
    ASSERT_TRUE(volume_.has_value());
  }

  // What a walk reports, and the bytes Copy gives of each file.
  struct Found {
    DeletedReport report;
    std::string trusted;
    std::string reachable;
  };

  std::map<std::string, Found> Walk() {
    class Recorder final : public DeletedVisitor {
     public:
      explicit Recorder(const FatVolume& volume) : buffers_(volume) {}
      std::map<std::string, Found> found;
      void File(const DeletedReport& file, DeletedWalk& walk) override {
        Found& f = found[file.entry.image_path];
        f.report = file;
        NoProgress progress;
        StringSink trusted;
        walk.Copy(file, file.recovery.trusted_bytes, trusted, progress, buffers_);
        StringSink reachable;
        walk.Copy(file, file.recovery.reachable_bytes, reachable, progress, buffers_);
        f.trusted = trusted.bytes;
        f.reachable = reachable.bytes;
      }
      void Directory(const DeletedReport& directory, DeletedWalk& walk) override {
        found[directory.entry.image_path].report = directory;
        walk.Descend(directory);
      }

     private:
      ChainBuffers buffers_;
    };
    Recorder recorder(*volume_);
    DeletedWalk(*volume_, NameRules{CodePage{"CP850"}}, nullptr, recorder).WalkRoot();
    return recorder.found;
  }

  std::string image_ = "disk.img";
  std::map<std::string, std::string> originals_;  // host path under h/ -> bytes
  std::vector<std::uint8_t> bytes_;
  std::optional<MemorySource> source_;
  std::optional<FatVolume> volume_;
};

std::vector<Expected> Table() {
  using enum NameSource;
  using enum DeletedState;
  std::vector<Expected> table = {
      {"_LD", kUnknown, kWhole, ""},
      {"_LD/First file.txt", kLongName, kWhole, "OLD/First file.txt", 700},
      {"_LD/_2.BIN", kUnknown, kWhole, "OLD/F2.BIN", 1400},
      {"_LD/Третий.txt", kLongName, kWhole, "OLD/Третий.txt", 300},
      {"REUSE/_EW.TXT", kUnknown, kWhole, "NEW.TXT", 0},
      {"REUSE/ALONGF~1.TXT", kLongNameFirstCharacter, kWhole, "A long file name for reuse.txt",
       800},
      {"VIC/_ICTIM.TXT", kUnknown, kLost, "VICTIM.TXT", 0},
      {"ARD/_ROUND.BIN", kUnknown, kPartly, "AROUND.BIN", kCluster, true},
      {"_EPORT.DOC", kUnknown, kWhole, "REPORT.DOC", 1300},
      {"Résumé final.txt", kLongName, kWhole, "Résumé final.txt", 700},
      {"Отчёт за год.txt", kLongName, kWhole, "Отчёт за год.txt", 1100},
      {"报告草稿.doc", kLongName, kWhole, "报告草稿.doc", 3900},
      {"Ωmega notes.txt", kLongName, kWhole, "Ωmega notes.txt", 50},
      {"_MPTY.TXT", kUnknown, kWhole, "EMPTY.TXT", 0},
  };
  for (int i = 1; i <= kNotes; ++i) {
    const std::string note =
        std::string("note ") + (i < 10 ? "0" : "") + std::to_string(i) + ".txt";
    table.push_back({"_LD/" + note, kLongName, kWhole, "OLD/" + note, 0});
  }
  return table;
}

TEST_F(DeletedDiskTest, EveryDeletedEntryAsTheTableSays) {
  const std::vector<Expected> table = Table();
  const std::map<std::string, Found> found = Walk();
  std::vector<std::string> expected_paths(table.size());
  std::transform(table.begin(), table.end(), expected_paths.begin(),
                 [](const Expected& e) { return e.path; });
  std::vector<std::string> found_paths(found.size());
  std::transform(found.begin(), found.end(), found_paths.begin(),
                 [](const auto& entry) { return entry.first; });
  std::sort(expected_paths.begin(), expected_paths.end());
  EXPECT_EQ(found_paths, expected_paths);

  for (const Expected& e : table) {
    SCOPED_TRACE(e.path);
    const auto it = found.find(e.path);
    if (it == found.end()) continue;
    const Found& f = it->second;
    EXPECT_EQ(f.report.name_source, e.source);
    EXPECT_EQ(f.report.recovery.state, e.state);
    if (e.original.empty()) {
      EXPECT_NE(f.report.entry.attributes & kAttrDirectory, 0);
      continue;
    }
    const std::string& original = originals_.at(e.original);
    EXPECT_EQ(f.report.entry.size, original.size());
    EXPECT_EQ(f.report.recovery.trusted_bytes, e.trusted);
    EXPECT_EQ(f.trusted, original.substr(0, e.trusted)) << "trusted bytes differ";
    if (e.state == DeletedState::kWhole) {
      EXPECT_EQ(f.trusted, original);
      // A long name that came back is the name the file was written under.
      if (e.source == NameSource::kLongName) {
        EXPECT_EQ(f.report.entry.name, e.original.substr(e.original.find_last_of('/') + 1));
      }
    }
    if (e.state == DeletedState::kLost) {
      EXPECT_TRUE(f.trusted.empty());
      EXPECT_TRUE(f.reachable.empty());
    }
    if (e.original_as_far_as_the_rule_goes) {
      EXPECT_EQ(f.reachable, original);
    }
    EXPECT_EQ(f.report.in_deleted_directory, e.path.rfind("_LD/", 0) == 0);
  }
}

// One deleted entry as fls lists it: "r/r * 230:\t_LD/note 01.txt" (the
// path from the root; "$OrphanFiles/..." for entries it found in no
// directory).
struct SleuthEntry {
  bool directory = false;
  std::uint32_t inode = 0;
  std::string path;
};

std::vector<SleuthEntry> ParseFls(const std::string& output) {
  static const std::regex kLine(R"(^([-a-z])/([a-z]) \* (\d+):\t(.*)$)");
  std::vector<SleuthEntry> entries;
  std::istringstream lines(output);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_match(line, m, kLine)) continue;
    entries.push_back(
        {m[2].str() == "d", static_cast<std::uint32_t>(std::stoul(m[3].str())), m[4].str()});
  }
  return entries;
}

std::string LastPart(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// The Sleuth Kit names an 8.3 name's lost first character "_".
std::string AsSleuthShortName(const std::string& short_name) {
  return "_" + short_name.substr(1);
}

TEST_F(DeletedDiskTest, BringsBackWhatTheSleuthKitDoes) {
  if (!HaveCommand("fls") || !HaveCommand("icat")) {
    GTEST_SKIP() << "fls and icat (sleuthkit) are not installed";
  }
  const std::map<std::string, Found> found = Walk();
  std::map<std::uint64_t, const Found*> by_offset;
  for (const auto& [path, f] : found) by_offset[f.report.entry_offset] = &f;
  const std::string image = (Dir() / image_).string();
  const std::vector<SleuthEntry> theirs =
      ParseFls(CaptureCommand("fls -d -r -p " + ShellQuote(image)));
  ASSERT_FALSE(theirs.empty());
  for (const SleuthEntry& entry : theirs) {
    SCOPED_TRACE("fls: " + std::to_string(entry.inode) + " " + entry.path);
    // Its inodes count the entries from the root directory's first one (3) on.
    const std::uint64_t offset = volume_->Layout().root_offset + (entry.inode - 3) * 32ull;
    const auto it = by_offset.find(offset);
    ASSERT_NE(it, by_offset.end()) << "not found by the walk";
    const DeletedReport& ours = it->second->report;
    const std::string their_name = LastPart(entry.path);
    const std::string our_name = LastPart(ours.entry.image_path);
    if (their_name != our_name) {
      // It has only the 8.3 name of entries it found in no directory (the
      // later clusters of a deleted directory), where the walk has the long
      // name; or a long name cut short where its last parts were written
      // over, where the walk has the 8.3 name, its first character proven.
      const bool orphan_short_name = entry.path.rfind("$OrphanFiles/", 0) == 0 &&
                                     their_name == AsSleuthShortName(ours.entry.short_name) &&
                                     ours.name_source == NameSource::kLongName;
      const bool cut_long_name = ours.name_source == NameSource::kLongNameFirstCharacter &&
                                 ours.entry.short_name == our_name;
      EXPECT_TRUE(orphan_short_name || cut_long_name) << "named " << our_name;
    }
    if (entry.directory) continue;
    const std::string their_bytes =
        CaptureCommand("icat -r " + ShellQuote(image) + " " + std::to_string(entry.inode));
    if (ours.recovery.state == DeletedState::kLost) {
      // It gives the first cluster even where a live file holds it now; the
      // walk gives nothing of such a file.
      EXPECT_TRUE(volume_->NextCluster(ours.entry.first_cluster) != 0);
      continue;
    }
    EXPECT_TRUE(it->second->reachable == their_bytes)
        << "ours " << it->second->reachable.size() << " bytes, theirs " << their_bytes.size();
  }
}

}  // namespace

}  // namespace kestra
