// What the tests of the two walks share: a fresh directory with a destination
// box/out and sentinel files around it, an in-memory screen that also keeps
// what scrolled away, the bar as it stood after each drawing step and each
// page at a key wait, and the runs of ExtractImage and ListImage on an image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/walk_events.h"
#include "tests/support/image_builder.h"
#include "tests/support/memory_screen.h"
#include "tests/support/temp_dir.h"
#include "text/unicode_names.h"
#include "write/host_dir.h"

namespace kestra {

// One cell row as the tests look at it.
struct RowSnapshot {
  std::string text;             // every column, blanks included
  std::vector<int> foreground;  // per column, index 0 = column 1
  std::vector<int> background;
};

class RecordingScreen : public MemoryScreen {
 public:
  using MemoryScreen::MemoryScreen;

  // The cursor's row each time the foreground went back to light grey, which
  // is where every step of a progress bar ends.
  std::vector<RowSnapshot> gray_rows;
  // The whole screen, row by row (trailing blanks trimmed), at each key wait.
  std::vector<std::vector<std::string>> pages;

  void TextColor(int color) override;
  void WaitForKey() override;

  RowSnapshot Snapshot(int row) const;
  std::vector<std::string> WindowRows() const;
};

// Keeps every report of a walk: the order of events as lines of text, the
// entries listed, the problems, and each file's progress steps.
class RecordingEvents : public WalkEvents {
 public:
  std::vector<std::string> log;
  std::vector<EntryReport> listed;
  std::vector<ProblemReport> problems;
  std::map<std::string, std::vector<double>> file_steps;  // by image path

  void Step(double fraction) override;
  void Listed(const EntryReport& entry) override;
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileFinished(const EntryReport& entry) override;
  void ProblemFound(const ProblemReport& problem) override;

 private:
  std::vector<double> steps_;
};

class WalkTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The destination as the program names it: "C:\...\box\out".
  std::string DosOut() const;
  std::filesystem::path Out() const { return Dir() / "box" / "out"; }

  // Writes a file of the host tree under src/ with a modification time given
  // as "YYYY-MM-DD HH:MM:SS" (UTC).
  void WriteSource(const std::string& relative, const std::string& content,
                   const std::string& stamp = "2011-11-17 10:05:30");
  // An image of the given size holding the entries of src/ (in name order).
  std::string BuildImage(const std::string& kilobytes = "1440",
                         const std::string& name = "disk.img");

  // The short names' code page the walks are given.
  CodePage code_page;
  // What the extractions of one test have written, as one run's record.
  WrittenFiles written;

  // Runs ExtractImage into box/out, drawn by the walk console, as the batch
  // driver does, and checks that everything outside box/out stayed as it was.
  bool Extract(const std::string& image);
  // ExtractImage from source into box/out, opened as the batch driver opens
  // it, reporting to events; the current directory must not change.
  bool ExtractInto(ByteSource& source, const BootParamBlock& params, WalkEvents& events);
  void List(const std::string& image);

  // Every line shown since the screen was installed, but those a clear
  // screen removed: trailing blanks trimmed, up to the last written row.
  std::vector<std::string> Lines() const { return screen_->AllLines(); }
  // The foreground of columns first..last of the window row that reads text
  // (trailing blanks trimmed); -1 when they differ or no row reads so.
  int LineColor(const std::string& text, int first = 3) const;

  RecordingScreen& Screen() { return *screen_; }
  // Replaces the 80 x 25 screen, e.g. by a wide one for very long lines.
  void UseScreen(int columns, int rows);

 private:
  // Every file and directory of the test's folder with its content, without
  // or with the destination.
  std::map<std::string, std::string> TreeState(bool with_destination) const;

  std::unique_ptr<RecordingScreen> screen_;
};

// Bytes 0..size-1 that differ from file to file (seed), so misplaced clusters show.
std::string PatternBytes(std::size_t size, unsigned seed);
// Equal byte strings; on a difference it tells the sizes and the first
// offset that differs instead of printing binary contents.
::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected);
// Modification time of a host file as "YYYY-MM-DD HH:MM:SS" in UTC.
std::string MtimeText(const std::filesystem::path& path);
// The user.DOSATTRIB text of a host file; empty when there is none. Sets
// *supported to false when the file system keeps no user attributes.
std::string DosAttribText(const std::filesystem::path& path, bool* supported);

}  // namespace kestra
