// The Linux console's reader of a walk: a listing's entries in fixed
// columns, with -v a line for each file extracted or tested, and the bar of
// each file's copy on the row the next line takes.
#pragma once

#include <string>

#include "console/line_bar.h"
#include "disk/walk_events.h"
#include "report/linux_console_reporter.h"

namespace kestra {

// One entry of a listing, in columns a script can cut:
// "1996-03-14 12:00:00 -R--A         12 DOCS/Readme.txt". The write stamp as
// ISO 8601 date and 24-hour time; the attributes as one field of five
// letters, D(irectory) R(ead-only) H(idden) S(ystem) A(rchive), "-" for each
// unset; the size as a plain number right-aligned in 10 columns (0 for a
// directory); the path inside the image with "/", a directory's with a "/"
// after it. Every field but the path has a fixed width: the path begins in
// column 38.
std::string LinuxListingLine(const EntryReport& entry);

class LinuxWalkConsole final : public WalkEvents {
 public:
  enum class Kind { kListing, kTest, kExtraction };

  LinuxWalkConsole(Kind kind, const LinuxLineChoice& choice, LinuxPager& pager,
                   LinuxConsoleReporter& reporter)
      : kind_(kind), choice_(choice), pager_(pager), reporter_(reporter) {}

  void Step(double fraction) override { bar_.Show(fraction); }
  void Listed(const EntryReport& entry) override;
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileFinished(const EntryReport& entry) override;
  // Why, standard error says, with the image's path; the image's line
  // says it failed.
  void ProblemFound(const ProblemReport& /*problem*/) override { reporter_.Failed(); }
  void FileRenamed(const RenameReport& rename) override;
  void DeletedListed(const DeletedListing& deleted) override;
  void DeletedWritten(const DeletedWrite& written) override;

 private:
  void Line(int color, const std::string& text);

  Kind kind_;
  LinuxLineChoice choice_;
  LinuxPager& pager_;
  LinuxConsoleReporter& reporter_;
  LineBar bar_;
};

}  // namespace kestra
