/*
 * Writes the console lines for each image and pages them. Events gather the image's shown name,
 * kind words, warnings and totals in members; ImageDone makes them into one line and then forgets
 * them. Every line goes through Line, which asks the pager before and after writing, so the page's
 * row count stays right. Once the pager is stopped, further lines are dropped.
 */
#include "report/linux_console_reporter.h"

#include <algorithm>

#include "console/console.h"
#include "console/host_text.h"
#include "console/line_bar.h"
#include "report/bar_progress.h"
#include "report/linux_walk_console.h"
#include "report/shown_text.h"

namespace kestra {

namespace {

// Only a count of exactly 1 takes the singular: "0 files", "1 file".
std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string CountsText(const WalkCounts& counts) {
  return Counted(counts.files, "file", "files") + ", " +
         Counted(counts.directories, "directory", "directories") + ", " +
         Counted(counts.bytes, "byte", "bytes");
}

constexpr const char* kPrompt = "--More-- (q quits)";

}  // namespace

// kPlainOffSize shares the words of kPlain, since SizeIsOff appends " (short)" or " (long)"
// itself. There is no default case, so a compiler can warn about a kind without words.
const char* LinuxKindWords(FoundKind kind) {
  switch (kind) {
    case FoundKind::kCompressed:
      return "compressed image";
    case FoundKind::kDdi:
      return "DDI image";
    case FoundKind::kArchive:
      return "archive";
    case FoundKind::kImageDisk:
      return "ImageDisk image";
    case FoundKind::kTeleDisk:
      return "TeleDisk image";
    case FoundKind::kCopyQm:
      return "CopyQM image";
    case FoundKind::kPlainWithoutBpb:
      return "plain image without a BPB";
    case FoundKind::kPlainBehindHeader:
      return "plain image behind a header";
    case FoundKind::kPlain:
    case FoundKind::kPlainOffSize:
      break;
  }
  return "plain image";
}

// The outcome's text picks the form: "converted" gives target and size, "listed" with totals adds
// free space and label, and anything else shows the walk's counts if there are any. A failed image
// with 3 files, 1 directory and 1024 bytes reads "a.img: plain image, failed (3 files, 1
// directory, 1024 bytes)".
std::string LinuxImageLine(const std::string& shown, const std::string& kind_words,
                           const ImageOutcome& outcome,
                           const std::optional<ListingTotals>& totals) {
  std::string line = shown + ": ";
  if (!kind_words.empty()) line += kind_words + ", ";
  line += outcome.outcome;
  if (outcome.outcome == "converted") {
    if (outcome.output) line += " to " + ShownHostPath(PathStyle::kLinux, *outcome.output);
    if (outcome.output_size) line += " (" + Counted(*outcome.output_size, "byte", "bytes") + ")";
    return line;
  }
  if (outcome.outcome == "listed" && totals) {
    line += " " + CountsText({totals->files, totals->directories, totals->bytes});
    line += ", " + Counted(totals->free_bytes, "byte", "bytes") + " free, ";
    line += totals->label.empty() ? std::string("no label") : "label " + totals->label;
    if (totals->deleted) {
      line += ", " + std::to_string(*totals->deleted) + " deleted, " +
              std::to_string(totals->deleted_whole) + " whole";
    }
    return line;
  }
  if (!outcome.counts) return line;
  std::string counts = CountsText(*outcome.counts);
  if (outcome.counts->deleted_written) {
    counts += ", " + std::to_string(*outcome.counts->deleted_written) + " deleted written, " +
              std::to_string(outcome.counts->deleted_whole) + " whole";
  }
  if (outcome.outcome == "failed") return line + " (" + counts + ")";
  return line + " " + counts;
}

// A difference of two readings of the console's running row count, so a page can begin anywhere on
// the screen.
long LinuxPager::RowsOnPage() const {
  return ActiveConsole().RowsAdvanced() - page_start_;
}

void LinuxPager::BeforeLine(const std::string& text) {
  // With no rows on the page yet there is no pause, so a line taller than the window is still
  // written instead of prompting over an empty page.
  if (!pages_ || Stopped() || !ConsoleDrawsInPlace() || RowsOnPage() == 0) return;
  // The console goes to the next row right after the last column, so a line
  // of exactly a window's width takes two rows.
  const long rows = static_cast<long>(TextColumns(text)) / std::max(1, ConsoleColumns()) + 1;
  // If BottomRow() is 25, a page takes 24 rows: after 23, a line of one row still fits, and one of
  // two rows pauses first. The rest is left for the prompt.
  if (RowsOnPage() + rows > BottomRow() - 1) Pause();
}

void LinuxPager::AfterLine() {
  if (!pages_ || Stopped() || !ConsoleDrawsInPlace()) return;
  if (RowsOnPage() >= BottomRow() - 1) Pause();
}

void LinuxPager::BeforeImage() {
  if (!pages_ || Stopped() || !ConsoleDrawsInPlace()) return;
  // The limit is one row lower than in AfterLine, because two lines have to fit: with BottomRow()
  // at 25, 23 rows used already pause here.
  if (RowsOnPage() >= BottomRow() - 2) Pause();
}

// The prompt takes the bottom row, and goes again with the key. A window
// that changes its size meanwhile gets the prompt anew, and the pages after
// it are of its new height.
void LinuxPager::Pause() {
  Console& console = ActiveConsole();
  for (;;) {
    console.ClearToScreenEnd();
    TextColor(kLightGray);
    Write(kPrompt);
    WaitForKey();
    // Any key but a resize ends the wait. After a resize the loop takes the new size and draws the
    // prompt again.
    if (LastKey() != Console::kWindowResized) break;
    console.TakeResize();
  }
  console.ClearToScreenEnd();
  // Relaxed order is enough, as the flag stands alone and no other data is handed over through it.
  if (LastKey() == 'q' || LastKey() == 'Q') stop_.store(true, std::memory_order_relaxed);
  // Read last, so that rows advanced while prompting do not count towards the new page.
  page_start_ = console.RowsAdvanced();
}

LinuxConsoleReporter::LinuxConsoleReporter(const LinuxLineChoice& choice, std::atomic<bool>& stop)
    : choice_(choice), pager_(choice.pages, stop) {}

// Stopped is asked after BeforeLine because the pause in there may be the one that gets the "q";
// the line waiting for it is then not written.
void LinuxConsoleReporter::Line(int color, const std::string& text) {
  pager_.BeforeLine(text);
  if (pager_.Stopped()) return;
  TextColor(color);
  WriteLine(text);
  TextColor(kLightGray);
  pager_.AfterLine();
}

// Run when an image's first event arrives and again after its last line, so that no warning, total
// or code page carries over to another image.
void LinuxConsoleReporter::ForgetImage() {
  shown_.clear();
  kind_words_.clear();
  warned_ = false;
  failed_ = false;
  totals_.reset();
  code_page_.clear();
}

void LinuxConsoleReporter::KindFound(const ImageName& image, FoundKind kind) {
  ForgetImage();
  shown_ = ShownImage(PathStyle::kLinux, image);
  kind_words_ = LinuxKindWords(kind);
}

// Why, standard error says.
void LinuxConsoleReporter::SizeIsOff(bool shorter) {
  // Appends to the words KindFound set, so it has to come after it: "plain image (short)".
  kind_words_ += shorter ? " (short)" : " (long)";
  warned_ = true;
}

// Does not look at choice_.quiet, so the line appears with -q too.
void LinuxConsoleReporter::FailedLine(const ImageName& image) {
  Line(kLightRed, ShownImage(PathStyle::kLinux, image) + ": failed");
}

void LinuxConsoleReporter::CannotOpen(const ImageName& image) {
  ForgetImage();
  FailedLine(image);
}

// A file named as IMAGE that is none; its line comes with ImageDone.
void LinuxConsoleReporter::NotAnImage(const ImageName& image, bool blank) {
  ForgetImage();
  shown_ = ShownImage(PathStyle::kLinux, image);
  kind_words_ = blank ? "blank" : "no image";
}

// A file of an image kind that cannot become a plain image: why, standard
// error says; its one failed line comes with ImageDone.
void LinuxConsoleReporter::Refused(const ImageName& image, const std::string& /*reason*/) {
  ForgetImage();
  shown_ = ShownImage(PathStyle::kLinux, image);
}

// Has to follow KindFound, which clears the code page. Names that cannot be decoded count as a
// warning, which brings the image's line out even with -q.
void LinuxConsoleReporter::CodePageChosen(const std::string& code_page, bool undecodable) {
  code_page_ = code_page;
  if (undecodable) warned_ = true;
}

void LinuxConsoleReporter::ArchiveProblem(const ImageName& image, const std::string& /*reason*/) {
  FailedLine(image);
}

// A listing's first line is the image's, and its page begins with it.
std::unique_ptr<WalkEvents> LinuxConsoleReporter::OpenWalk(WalkKind kind,
                                                           const std::string& image_path) {
  // A listing walk without pages is taken as a test; any other kind of walk is an extraction.
  LinuxWalkConsole::Kind walk = LinuxWalkConsole::Kind::kExtraction;
  if (kind == WalkKind::kListing) {
    walk = choice_.pages ? LinuxWalkConsole::Kind::kListing : LinuxWalkConsole::Kind::kTest;
  }
  if (walk == LinuxWalkConsole::Kind::kListing && !choice_.quiet) {
    pager_.BeforeImage();
    Line(kLightGray, (shown_.empty() ? image_path : shown_) + ": " + kind_words_);
  }
  // The walk shares this pager, so its lines and the reporter's count towards the same page. It
  // also keeps hold of the reporter to tell it of warnings and failures, and must not outlive it.
  return std::make_unique<LinuxWalkConsole>(walk, choice_, pager_, *this);
}

std::unique_ptr<ShownBar> LinuxConsoleReporter::OpenBar() {
  return std::make_unique<ShownBarOf<LineBar>>();
}

void LinuxConsoleReporter::ImageDone(const ImageOutcome& outcome) {
  ImageOutcome shown_outcome = outcome;
  // A problem during the walk overrides the outcome passed in, so a listing that hit one ends as
  // "failed". Its totals are then withheld too, and the line falls back on the walk's counts.
  if (failed_) shown_outcome.outcome = "failed";
  const bool failed = shown_outcome.outcome == "failed";
  if (!choice_.quiet || failed || warned_) {
    const std::string shown =
        shown_.empty() ? ShownHostPath(PathStyle::kLinux, outcome.path) : shown_;
    Line(failed    ? kLightRed
         : warned_ ? kYellow
                   : kLightGray,
         LinuxImageLine(shown, kind_words_, shown_outcome, failed ? std::nullopt : totals_) +
             (choice_.verbose && !code_page_.empty() ? ", code page " + code_page_ : ""));
  }
  // Comes after the line is made, which still needs the name, the totals and the code page.
  ForgetImage();
}

void LinuxConsoleReporter::Flush() {
  ActiveConsole().Flush();
}

}  // namespace kestra
