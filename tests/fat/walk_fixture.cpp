/*
 * Runs an extraction or a listing against a temporary directory and records what it shows, reports
 * and changes on disk. Source files with fixed timestamps are packed into an image, which is
 * opened, recognised by its boot parameters and handed to the walk. Tree snapshots taken before
 * and after each run are compared, so a stray write fails the test even if the walk reports
 * success. The console draws on the installed screen, which the fixture owns, while an event
 * recorder can be passed to ExtractInto instead. SetUp must run first, since it creates the
 * directory and installs the screen.
 */
#include "tests/fat/walk_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "host/file_handles.h"
#include "report/classic_paths.h"
#include "report/walk_console.h"
#include "tests/support/fd_source.h"
#include "write/host_dir.h"
#include "write/tree_writer.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Reads the stamp as UTC whatever TZ says, because timegm ignores the local zone: "2011-11-17
// 10:05:30" gives 1321524330.
std::time_t ParseUtc(const std::string& stamp) {
  std::tm parts{};
  std::istringstream in(stamp);
  in >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
  return timegm(&parts);
}

}  // namespace

void RecordingScreen::TextColor(int color) {
  MemoryScreen::TextColor(color);
  if (color == kLightGray) gray_rows.push_back(Snapshot(CursorRow()));
}

void RecordingScreen::WaitForKey() {
  // Recorded before the base class handles the wait, so the page is what stood on the screen when
  // the wait began.
  pages.push_back(WindowRows());
  MemoryScreen::WaitForKey();
}

RowSnapshot RecordingScreen::Snapshot(int row) const {
  RowSnapshot snapshot;
  // Columns and rows count from 1, while the snapshot's text and colour vectors count from 0.
  for (int column = 1; column <= Columns(); ++column) {
    const auto& cell = At(column, row);
    snapshot.text += cell.character;
    snapshot.foreground.push_back(cell.foreground);
    snapshot.background.push_back(cell.background);
  }
  return snapshot;
}

std::vector<std::string> RecordingScreen::WindowRows() const {
  std::vector<std::string> rows;
  for (int row = 1; row <= Rows(); ++row) rows.push_back(TrimRight(Snapshot(row).text));
  return rows;
}

void WalkTest::SetUp() {
  TempDirTest::SetUp();
  // With the zone fixed, local-time conversions in the walks give the same text on every machine.
  setenv("TZ", "UTC", 1);
  tzset();
  screen_ = std::make_unique<RecordingScreen>();
  InstallConsole(screen_.get());
  // Also creates box, the parent in which the second sentinel is placed.
  fs::create_directories(Out());
  WriteFile("sentinel", "sentinel outside the destination");
  WriteFile("box/sentinel", "sentinel beside the destination");
}

void WalkTest::TearDown() {
  TempDirTest::TearDown();
}

void WalkTest::UseScreen(int columns, int rows) {
  // The assignment destroys the previous screen with its recorded pages and rows, so references
  // taken from Screen() before this call must not be used afterwards.
  screen_ = std::make_unique<RecordingScreen>(columns, rows);
  InstallConsole(screen_.get());
}

std::string WalkTest::DosOut() const {
  std::string path = "C:";
  // relative_path() drops the leading slash, so /tmp/t/box/out becomes C:\tmp\t\box\out.
  for (const auto& part : Out().relative_path()) path += "\\" + part.string();
  return path;
}

void WalkTest::WriteSource(const std::string& relative, const std::string& content,
                           const std::string& stamp) {
  WriteFile("src/" + relative, content);
  // The first entry is the access time, the second the modification time. They are set after the
  // content is written, as writing would update the modification time again.
  const struct timespec times[2] = {{ParseUtc(stamp), 0}, {ParseUtc(stamp), 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, ("src/" + relative).c_str(), times, 0), 0) << relative;
}

std::string WalkTest::BuildImage(const std::string& kilobytes, const std::string& name) {
  std::string image = (Dir() / name).string();
  EXPECT_TRUE(MakeImage(image, kilobytes));
  // A test that wrote no sources gets an image without copied entries.
  if (fs::exists(Dir() / "src")) {
    EXPECT_TRUE(CopyTreeIntoImage(image, (Dir() / "src").string()));
  }
  return image;
}

std::map<std::string, std::string> WalkTest::TreeState(bool with_destination) const {
  std::map<std::string, std::string> state;
  for (auto it = fs::recursive_directory_iterator(Dir()); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path relative = fs::relative(it->path(), Dir());
    if (!with_destination && relative == fs::path("box/out")) {
      // Skipping the entry alone would still descend into it; this leaves out the destination's
      // contents too.
      it.disable_recursion_pending();
      continue;
    }
    state[relative.string()] = it->is_regular_file() ? ReadFile(relative) : "<dir>";
  }
  return state;
}

bool WalkTest::Extract(const std::string& image) {
  // An image built by BuildImage lies in this directory, so the comparison also catches a walk
  // that alters its own input.
  const auto before = TreeState(false);
  const Result<FileHandle> handle = OpenFileAt(AT_FDCWD, image);
  EXPECT_TRUE(handle) << "cannot open " << image;
  if (!handle) return false;
  FdSource source(*handle);
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  EXPECT_TRUE(params) << image << " is no plain image";
  WalkConsole console(WalkConsole::Kind::kExtraction);
  // EXPECT_TRUE does not stop the function, so the check of params keeps an empty optional from
  // being dereferenced. The handle is closed only after the walk has finished reading through the
  // source.
  const bool extracted = params && ExtractInto(source, *params, console);
  (void)CloseHandle(*handle);
  EXPECT_EQ(TreeState(false), before) << "something outside the destination changed";
  return extracted;
}

bool WalkTest::ExtractInto(ByteSource& source, const BootParamBlock& params, WalkEvents& events) {
  Result<HostDir> destination = HostDir::OpenHostPath(Out().string());
  EXPECT_TRUE(destination) << "cannot open the destination";
  // Only layout_ok decides the result; problems with entries have to be checked through events.
  // The record in written carries over from one extraction to the next within a test.
  const bool extracted = destination && ExtractImage(source, params, NameRules{code_page},
                                                     *destination, Out().string(), written, events)
                                            .layout_ok;
  EXPECT_EQ(fs::current_path(), Dir()) << "the walk changed the current directory";
  return extracted;
}

void WalkTest::List(const std::string& image) {
  // A listing has no destination, so box/out is included in the comparison here.
  const auto before = TreeState(true);
  const Result<FileHandle> handle = OpenFileAt(AT_FDCWD, image);
  EXPECT_TRUE(handle) << "cannot open " << image;
  if (!handle) return;
  FdSource source(*handle);
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  EXPECT_TRUE(params) << image << " is no plain image";
  WalkConsole console(WalkConsole::Kind::kListing);
  if (params) (void)ListImage(source, *params, NameRules{code_page}, console);
  (void)CloseHandle(*handle);
  EXPECT_EQ(TreeState(true), before) << "the listing changed files";
}

// The first row that matches decides, even if a later one reads the same. Rows are compared after
// trimming, so text must not end in blanks, and first must be a column from 1 to the screen's
// width.
int WalkTest::LineColor(const std::string& text, int first) const {
  for (int row = 1; row <= screen_->Rows(); ++row) {
    const RowSnapshot snapshot = screen_->Snapshot(row);
    if (TrimRight(snapshot.text) != text) continue;
    const auto start = static_cast<std::size_t>(first);
    const int color = snapshot.foreground[start - 1];
    for (std::size_t column = start; column <= text.size(); ++column) {
      if (snapshot.foreground[column - 1] != color) return -1;
    }
    return color;
  }
  return -1;
}

void RecordingEvents::Step(double fraction) {
  steps_.push_back(fraction);
}

void RecordingEvents::Listed(const EntryReport& entry) {
  listed.push_back(entry);
  log.push_back("listed " + entry.image_path);
}

void RecordingEvents::DirectoryStarted(const EntryReport& entry, const std::string& host_path) {
  log.push_back("directory " + entry.image_path + " at " + host_path);
}

void RecordingEvents::FileStarted(const EntryReport& entry, const std::string& host_path) {
  // Steps belong to the file started last; without this, a file that never finished would pass its
  // steps on to the next one.
  steps_.clear();
  log.push_back("file " + entry.image_path + " at " + host_path);
}

void RecordingEvents::FileFinished(const EntryReport& entry) {
  // Stored only on finishing, so an unfinished file has no entry, and a second run over the same
  // path replaces the first.
  file_steps[entry.image_path] = steps_;
  log.push_back("finished " + entry.image_path);
}

void RecordingEvents::ProblemFound(const ProblemReport& problem) {
  problems.push_back(problem);
  // The kind is logged as its enum number, so reordering the enum changes the expected log lines.
  log.push_back("problem " + std::to_string(static_cast<int>(problem.kind)) + " " + problem.path);
}

// The same size and seed give the same bytes on every run, by a linear congruential generator in
// wrapping 32-bit arithmetic. Seed 0 starts at state 1, steps to 1103527590 and yields 65 as its
// first byte.
std::string PatternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed * 2654435761u + 1;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // Takes the top eight bits, as the low bits of such a generator repeat after short periods.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // If one string is the start of the other, the offset is the shorter length: "abc" against
  // "abcd" reports 3.
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                       << ", first difference at offset " << at;
}

std::string MtimeText(const fs::path& path) {
  struct stat info {};
  // Any failure of stat reads as "missing", and a symbolic link is followed to its target.
  if (stat(path.c_str(), &info) != 0) return "missing";
  const std::time_t seconds = info.st_mtime;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

std::string DosAttribText(const fs::path& path, bool* supported) {
  char value[64];
  const ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  if (n < 0) {
    // Other errors, such as a missing attribute or a value over 64 bytes, still count as supported
    // and return empty text.
    if (supported != nullptr) *supported = errno != ENOTSUP;
    return {};
  }
  if (supported != nullptr) *supported = true;
  // getxattr adds no terminating zero, so the length has to come from n.
  return std::string(value, static_cast<std::size_t>(n));
}

}  // namespace kestra
