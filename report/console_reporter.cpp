/*
 * Writes what a run finds and does as colored console lines. The usual course is to set a color,
 * write the line and go back to light gray for whatever is written next. With quiet_ set, notes
 * and successes are dropped while failures still appear. Lines about an image take its name from
 * Shown, which the derived reporter supplies, and pass through ShownLine with the path style.
 * ConversionBegun and ConversionEnded belong together: the second may move the cursor up to write
 * over the first one's line, so no other line may be left standing between them.
 */
#include "report/console_reporter.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "console/console.h"

namespace kestra {

namespace {

const char* KindSuffix(FoundKind kind) {
  switch (kind) {
    case FoundKind::kCompressed:
      return " is a compress IMG file.";
    case FoundKind::kDdi:
      return " is a DDI file.";
    case FoundKind::kArchive:
      return " is an archive.";
    case FoundKind::kImageDisk:
      return " is a IMD file.";
    case FoundKind::kTeleDisk:
      return " is a TD0 file.";
    case FoundKind::kCopyQm:
      return " is a CQM file.";
    // The plain kinds share the line below the switch; what is odd about such an image is told by
    // separate calls such as HeaderSkipped and SizeIsOff.
    case FoundKind::kPlain:
    case FoundKind::kPlainOffSize:
    case FoundKind::kPlainWithoutBpb:
    case FoundKind::kPlainBehindHeader:
      break;
  }
  return " is a uncompress IMG file.";
}

// The three texts of one conversion. They point to string literals, so copies of the struct stay
// valid for the whole run.
struct ConversionLines {
  const char* waiting;
  const char* success;
  const char* failure;
};

ConversionLines LinesOf(Conversion conversion) {
  if (conversion == Conversion::kDecompress) {
    return {"  Waiting for decompress it ...", "  Decompressed successfully!",
            "  Decompressed failed!"};
  }
  // Every conversion other than kDecompress gets these lines, so a new enumerator would be
  // reported as a change to an IMG file until it has a case of its own.
  return {"  Waiting for change it to IMG file...", "  Changed successfully!", "  Changed failed!"};
}

}  // namespace

// Ignores quiet_ and leaves its color set: the caller decides whether the line is wanted and which
// color follows.
void ConsoleReporter::KindLine(int color, const ImageName& image, const char* suffix) const {
  TextColor(color);
  WriteLine(ShownLine(style_, "  " + Shown(image) + suffix));
}

void ConsoleReporter::KindFound(const ImageName& image, FoundKind kind) {
  if (!quiet_) KindLine(kYellow, image, KindSuffix(kind));
  // Only an archive resets the color here, and does so with -q as well; after the other kinds the
  // yellow stays until a later call sets a color.
  if (kind == FoundKind::kArchive) TextColor(kLightGray);
}

namespace {

// "3 sectors are" as a line counts them.
std::string Counted(std::uint64_t count, const char* one, const char* many) {
  // Only 1 takes the singular: 1 gives "1 sector is", while 0 gives "0 sectors are".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One yellow line, left out with -q.
void NoteLine(bool quiet, const std::string& text) {
  if (!quiet) {
    TextColor(kYellow);
    WriteLine(text);
  }
  TextColor(kLightGray);
}

}  // namespace

void ConsoleReporter::MediaGeometry(std::uint8_t media, unsigned cylinders, unsigned heads,
                                    unsigned sectors) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The high half of the byte comes first: for F9h, 15 picks 'F' and 9 picks '9'.
  const std::string byte = {kHex[media >> 4], kHex[media & 0xF]};
  NoteLine(quiet_, "  Its boot sector has no BPB: read as " + std::to_string(cylinders) +
                       " cylinders, " + std::to_string(heads) +
                       (heads == 1 ? " head, " : " heads, ") + std::to_string(sectors) +
                       " sectors a track, as its media byte " + byte + "h says.");
}

void ConsoleReporter::HeaderSkipped(std::uint64_t offset) {
  NoteLine(quiet_, "  The image starts after a header of " + std::to_string(offset) + " bytes.");
}

void ConsoleReporter::DamagedSectors(std::size_t count) {
  NoteLine(quiet_, "  " + Counted(count, "sector is", "sectors are") +
                       " damaged (missing, read with an error or deleted): read as zeros.");
}

void ConsoleReporter::Refused(const ImageName& image, const std::string& reason) {
  ArchiveProblem(image, reason);
}

void ConsoleReporter::CodePageChosen(const std::string& code_page, bool undecodable) {
  // The choice of a code page is worth a line only when some names could not be decoded with it.
  if (!undecodable || quiet_) return;
  TextColor(kYellow);
  WriteLine("  Some 8.3 names hold bytes " + code_page +
            " cannot decode: they are kept as they are; --codepage names another code page.");
  TextColor(kLightGray);
}

void ConsoleReporter::SizeIsOff(bool shorter) {
  if (!quiet_) {
    TextColor(kYellow);
    WriteLine(shorter ? "  The file is shorter than its boot sector says: the missing "
                        "sectors read as zeros."
                      : "  The file is longer than its boot sector says: the extra bytes "
                        "are ignored.");
  }
  TextColor(kLightGray);
}

void ConsoleReporter::CannotOpen(const ImageName& image) {
  // Written with -q too, since it is a failure.
  KindLine(kLightRed, image, " can't be opened!");
  TextColor(kLightGray);
}

void ConsoleReporter::NotAnImage(const ImageName& image, bool blank) {
  // The classic command line has one line for every file of no kind.
  const bool says_blank = blank && style_ != PathStyle::kClassic;
  KindLine(
      kLightRed, image,
      says_blank ? " is blank: its first sector holds only zeros." : " is NOT a IMG nor DDI file!");
  TextColor(kLightGray);
}

void ConsoleReporter::ArchiveProblem(const ImageName& image, const std::string& reason) {
  TextColor(kLightRed);
  WriteLine(ShownLine(style_, "  " + Shown(image) + ": " + reason));
  TextColor(kLightGray);
}

void ConsoleReporter::Step(StepLine line) {
  // The color doubles as the mark of a failure for the quiet test below, so a new failure line
  // must set kLightRed or -q would hide it.
  int color = kLightGreen;
  const char* text = "";
  switch (line) {
    case StepLine::kListing:
      text = " Now List Files ...";
      break;
    case StepLine::kTesting:
      text = " Now Test Files ...";
      break;
    case StepLine::kExtracting:
      text = "  Now Extract Files ...";
      break;
    case StepLine::kExtracted:
      text = "  Files Extracted successfully!";
      break;
    case StepLine::kExtractFailed:
      color = kLightRed;
      text = "  Files Extracted failed!";
      break;
  }
  // -q leaves out every step line but a failure's.
  if (quiet_ && color != kLightRed) return;
  TextColor(color);
  WriteLine(text);
  TextColor(kLightGray);
  // A blank line sets a successful extraction apart from what follows; with -q the return above
  // has already skipped it.
  if (line == StepLine::kExtracted) WriteLine();
}

// Each call makes a new WalkConsole that the caller owns. scrolling_pager_ matters for listings
// alone; an extraction gets the clearing pager whatever it says.
std::unique_ptr<WalkEvents> ConsoleReporter::OpenWalk(WalkKind kind,
                                                      const std::string& /*image_path*/) {
  if (kind == WalkKind::kExtraction) {
    return std::make_unique<WalkConsole>(WalkConsole::Kind::kExtraction, style_, quiet_,
                                         WalkConsole::Pager::kClearing);
  }
  return std::make_unique<WalkConsole>(
      WalkConsole::Kind::kListing, style_, quiet_,
      scrolling_pager_ ? WalkConsole::Pager::kScrolling : WalkConsole::Pager::kClearing);
}

void ConsoleReporter::ConversionBegun(Conversion conversion) {
  if (quiet_) return;
  TextColor(kLightGreen);
  WriteLine(LinesOf(conversion).waiting);
  TextColor(kLightGray);
}

// The outcome goes over the waiting line, which stands right above the row
// the bar was removed from. The old line is not cleared: the end of the
// longer waiting line stays. A plain stream gets a line of its own, and so
// does a run that wrote no waiting line; -q writes only a failure.
void ConsoleReporter::ConversionEnded(Conversion conversion, bool whole) {
  if (quiet_ && whole) return;
  const ConversionLines lines = LinesOf(conversion);
  // With the cursor on row 10 the outcome goes to column 1 of row 9; max keeps the row at 1 when
  // the cursor is already at the top.
  if (ConsoleDrawsInPlace() && !quiet_) PlaceCursor(1, std::max(1, CursorRow() - 1));
  TextColor(whole ? kLightGreen : kLightRed);
  WriteLine(whole ? lines.success : lines.failure);
  TextColor(kLightGray);
}

void ConsoleReporter::KeptBeside(const std::string& kept_name, const std::string& wanted_name) {
  if (quiet_) return;
  TextColor(kYellow);
  // The names are joined into the line first, so ShownLine handles the complete text in the chosen
  // path style.
  WriteLine(ShownLine(style_,
                      "  Renamed to " + kept_name + ", as this run already wrote " + wanted_name));
  TextColor(kLightGray);
}

// Replaces the base class's silent version. There is no quiet test, as this reporter is
// constructed with quiet off.
void ClassicConsoleReporter::NothingMatched() {
  TextColor(kLightRed);
  WriteLine("Wrong filename! Check it!");
}

std::string ClassicConsoleReporter::Shown(const ImageName& image) const {
  // The drive given on the command line is handed on unchanged, so "c:" is not turned into "C:"
  // here.
  return ShownImage(PathStyle::kClassic, image, drive_);
}

void ConsoleReporter::Flush() {
  // The reporter holds back no text of its own; anything still waiting is in the active console.
  ActiveConsole().Flush();
}

}  // namespace kestra
