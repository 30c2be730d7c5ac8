// The console reader of the walks' reports: each entry, directory, file and
// problem as the line it has always been, the bar of each file's copy, and
// for a listing the pager.
#pragma once

#include <cstdint>
#include <string>

#include "disk/walk_events.h"
#include "report/bar_progress.h"
#include "report/shown_text.h"

namespace kestra {

// The colour of an entry's line: light green, then yellow for read-only, light
// cyan for hidden and light red for system, each later one winning.
int EntryColor(std::uint16_t attributes);

class WalkConsole final : public WalkEvents {
 public:
  enum class Kind {
    kExtraction,
    // Pauses after every line that ends on the window's last row.
    kListing,
  };

  enum class Pager {
    // A new screen after each key, as the classic command line has it.
    kClearing,
    // The Linux command line clears nothing: the prompt goes and the lines
    // scroll on, a window at a time; "q" ends the listing of the image.
    kScrolling,
  };

  // style says how paths are shown; quiet (-q): only the problems' lines,
  // and no bars.
  explicit WalkConsole(Kind kind, PathStyle style = PathStyle::kClassic, bool quiet = false,
                       Pager pager = Pager::kClearing)
      : kind_(kind), style_(style), quiet_(quiet), pager_(pager) {}

  void Step(double fraction) override {
    if (!quiet_) bar_.Step(fraction);
  }
  void Listed(const EntryReport& entry) override;
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileFinished(const EntryReport& entry) override;
  void ProblemFound(const ProblemReport& problem) override;
  void FileRenamed(const RenameReport& rename) override;

 private:
  // Pauses, where the pager wants it, after the line that began on line_row.
  void PageAfterLine(int line_row);

  // The problem's path as shown: inside the image for a listing, on the host
  // for an extraction.
  std::string ShownProblemPath(const ProblemReport& problem) const;

  Kind kind_;
  PathStyle style_;
  bool quiet_;
  Pager pager_;
  bool paused_ = false;  // the scrolling pager has paused once
  int lines_since_pause_ = 0;
  bool quit_ = false;  // "q" in the scrolling pager: no more lines
  BarProgress bar_;
  std::string line_;  // a listing's line, kept from one entry to the next
};

}  // namespace kestra
