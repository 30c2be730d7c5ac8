#include "report/walk_console.h"

#include <cstdint>
#include <string>

#include "console/console.h"
#include "disk/attributes.h"
#include "report/line_digits.h"

namespace kestra {

namespace {

// The line up to the date: four blanks, the four attribute letters (each
// column blank when its bit is not set), then the directory mark or the size
// right-aligned in 9 columns and four blanks.
void AppendAttributesAndSize(std::string& text, const EntryReport& entry) {
  const std::uint16_t a = entry.attributes;
  const char letters[] = {' ',
                          ' ',
                          ' ',
                          ' ',
                          (a & kAttrArchive) != 0 ? 'A' : ' ',
                          (a & kAttrReadOnly) != 0 ? 'R' : ' ',
                          (a & kAttrHidden) != 0 ? 'H' : ' ',
                          (a & kAttrSystem) != 0 ? 'S' : ' '};
  text.append(letters, sizeof letters);
  if ((a & kAttrDirectory) != 0) {
    text += "    <DIR>    ";
  } else {
    // The whole unsigned size: a file of 2 GB or more is read as such.
    AppendNumber(text, entry.size, 9, ' ');
    text += "    ";
  }
}

// MM-DD-YYYY HH:MM:SS of a packed stamp, unchecked, each number zero-padded
// to its width, then three blanks.
void AppendStamp(std::string& text, std::uint32_t stamp) {
  char shown[] = "MM-DD-YYYY HH:MM:SS   ";
  PutTwoDigits(shown, (stamp >> 21) & 0x0F);
  PutTwoDigits(shown + 3, (stamp >> 16) & 0x1F);
  PutNumber(shown + 10, 1980 + (stamp >> 25), 4, '0');  // 1980 to 2107
  PutTwoDigits(shown + 11, (stamp >> 11) & 0x1F);
  PutTwoDigits(shown + 14, (stamp >> 5) & 0x3F);
  PutTwoDigits(shown + 17, 2 * (stamp & 0x1F));
  text.append(shown, sizeof shown - 1);
}

const char* ProblemText(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kBadLayout:
      return "Bad boot sector: impossible disk layout!";
    case ProblemKind::kCannotCreateDirectory:
      return "Can't create directory ";
    case ProblemKind::kDamagedDirectory:
      return "Damaged directory: ";
    case ProblemKind::kCannotCreateFile:
      return "Can't create file ";
    case ProblemKind::kDamagedFile:
      return "Damaged file: ";
    case ProblemKind::kCannotReadImage:
      return "Can't read image for ";
    case ProblemKind::kCannotWriteFile:
      return "Can't write file ";
    case ProblemKind::kCrossLinkedFile:
      return "Cross-linked file: ";
    case ProblemKind::kOutputBound:
      return "Too much output from one image, stopped at ";
  }
  return "";
}

// Two blanks, then the problem (and where) in light red; light grey afterwards.
void WriteProblemLine(const ProblemReport& problem, const std::string& shown_path) {
  Write("  ");
  TextColor(kLightRed);
  if (problem.kind == ProblemKind::kBadLayout) {
    WriteLine(ProblemText(problem.kind));
  } else {
    Write(ProblemText(problem.kind));
    WriteLine(shown_path);
  }
  TextColor(kLightGray);
}

}  // namespace

int EntryColor(std::uint16_t attributes) {
  int color = kLightGreen;
  if ((attributes & kAttrReadOnly) != 0) color = kYellow;
  if ((attributes & kAttrHidden) != 0) color = kLightCyan;
  if ((attributes & kAttrSystem) != 0) color = kLightRed;
  return color;
}

// Pauses when the line that just ended began on the window's last row; the
// scrolling pager, once it has paused, after each further window of lines. A
// plain stream never pauses: nobody could read the prompt before it scrolls
// away.
void WalkConsole::PageAfterLine(int line_row) {
  if (!ConsoleDrawsInPlace()) return;
  if (pager_ == Pager::kScrolling && paused_) {
    if (++lines_since_pause_ < BottomRow() - 1) return;
  } else if (line_row != BottomRow()) {
    return;
  }
  TextColor(kLightGray);
  Write("Press any key to continue ...");
  WaitForKey();
  if (pager_ == Pager::kClearing) {
    ClearScreen();
    WriteLine();
    return;
  }
  DeleteLine();
  PlaceCursor(1, CursorRow());
  paused_ = true;
  lines_since_pause_ = 0;
  quit_ = LastKey() == 'q' || LastKey() == 'Q';
}

void WalkConsole::Listed(const EntryReport& entry) {
  if (quiet_ || quit_) return;
  Write("  ");
  TextColor(EntryColor(entry.attributes));
  // The line never wraps before its path: it begins on the row it starts on.
  const int line_row = CursorRow();
  line_.clear();
  AppendAttributesAndSize(line_, entry);
  AppendStamp(line_, entry.write_time);
  AppendShownImagePath(line_, style_, entry.image_path);
  WriteLine(line_);
  if (kind_ == Kind::kListing) PageAfterLine(line_row);
}

void WalkConsole::DirectoryStarted(const EntryReport& entry, const std::string& host_path) {
  if (quiet_) return;
  TextColor(EntryColor(entry.attributes));
  Write(" +");
  WriteLine(ShownHostPath(style_, host_path));
}

void WalkConsole::FileStarted(const EntryReport& entry, const std::string& host_path) {
  if (quiet_) return;
  Write("  ");
  TextColor(EntryColor(entry.attributes));
  WriteLine(ShownHostPath(style_, host_path));
  bar_.Open();
}

void WalkConsole::FileFinished(const EntryReport& /*entry*/) {
  bar_.Close();
}

// Two blanks, then in yellow why the line above shows another name.
void WalkConsole::FileRenamed(const RenameReport& rename) {
  Write("  ");
  TextColor(kYellow);
  Write(rename.reason == RenameReason::kTaken ? "Renamed, as this run already wrote "
                                              : "Renamed, as the host takes no name as long as ");
  WriteLine(ShownHostPath(style_, rename.wanted_path));
  TextColor(kLightGray);
}

std::string WalkConsole::ShownProblemPath(const ProblemReport& problem) const {
  return kind_ == Kind::kListing ? ShownImagePath(style_, problem.path)
                                 : ShownHostPath(style_, problem.path);
}

void WalkConsole::ProblemFound(const ProblemReport& problem) {
  if (quit_) return;
  const int line_row = CursorRow();
  WriteProblemLine(problem, ShownProblemPath(problem));
  // The bad layout line comes before any entry and has never paused.
  if (kind_ == Kind::kListing && problem.kind != ProblemKind::kBadLayout) {
    PageAfterLine(line_row);
  }
}

}  // namespace kestra
