// The Linux command line's console: lines of its own in the manner of tar,
// unzip and mdir, written for people and for tools alike. Each image gets
// one line, "PATH: KIND, OUTCOME COUNTS", when it has been handled; a
// listing begins with "PATH: KIND" and its entries in fixed columns. Why
// something failed, or what a warning is about, is standard error's, once;
// the console says only what became of the image. Paths use "/" and are
// never cut; the colours are the terminal's own.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "report/reporter.h"

namespace kestra {

// The pager of a listing, as more pages: by the rows written since the last
// pause against the window's height, never by asking the terminal where its
// cursor is. "q" stops the whole run's listing.
class LinuxPager {
 public:
  // pages: a listing on a console that draws in place; stop is set by "q".
  LinuxPager(bool pages, std::atomic<bool>& stop) : pages_(pages), stop_(stop) {}

  // Before each line: pauses where the line's rows would not fit on the
  // page (a line that wraps in a narrow window takes several).
  void BeforeLine(const std::string& text);
  // After each line: pauses once the page is full.
  void AfterLine();
  // Before an image's first line: where the page has no room for it and the
  // line after it, it pauses first, so that the image's page begins with it.
  void BeforeImage();
  bool Stopped() const { return stop_.load(std::memory_order_relaxed); }

 private:
  void Pause();
  long RowsOnPage() const;

  bool pages_;
  std::atomic<bool>& stop_;
  long page_start_ = 0;  // the console's rows advanced when the page began
};

struct LinuxLineChoice {
  bool quiet = false;    // -q: only the lines of images that failed or warned
  bool verbose = false;  // -v: a line per file extracted or tested
  bool pages = false;    // a listing, which pages on a terminal
};

class LinuxConsoleReporter final : public Reporter {
 public:
  LinuxConsoleReporter(const LinuxLineChoice& choice, std::atomic<bool>& stop);

  void KindFound(const ImageName& image, FoundKind kind) override;
  void SizeIsOff(bool shorter) override;
  // Why, standard error says; the image's line shows it warned.
  void MediaGeometry(std::uint8_t /*media*/, unsigned /*cylinders*/, unsigned /*heads*/,
                     unsigned /*sectors*/) override {
    warned_ = true;
  }
  void HeaderSkipped(std::uint64_t /*offset*/) override { warned_ = true; }
  void Refused(const ImageName& image, const std::string& reason) override;
  void DamagedSectors(std::size_t /*count*/) override { warned_ = true; }
  void CodePageChosen(const std::string& code_page, bool undecodable) override;
  void CannotOpen(const ImageName& image) override;
  void NotAnImage(const ImageName& image, bool blank) override;
  void ArchiveProblem(const ImageName& image, const std::string& reason) override;
  void NothingMatched() override {}
  void Step(StepLine /*line*/) override {}
  std::unique_ptr<WalkEvents> OpenWalk(WalkKind kind, const std::string& image_path) override;
  void ListingDone(const ListingTotals& totals) override { totals_ = totals; }
  void ConversionBegun(Conversion /*conversion*/) override {}
  std::unique_ptr<ShownBar> OpenBar() override;
  void ConversionEnded(Conversion /*conversion*/, bool /*whole*/) override {}
  void KeptBeside(const std::string& /*kept*/, const std::string& /*wanted*/) override {
    warned_ = true;
  }
  void ImageDone(const ImageOutcome& outcome) override;
  void Flush() override;

  // What the image's walk tells its reporter.
  void Warned() { warned_ = true; }
  void Failed() { failed_ = true; }

 private:
  // A line of its own in color (the terminal's default for light grey),
  // counted by the pager.
  void Line(int color, const std::string& text);
  // "PATH: failed" for an image that got no further.
  void FailedLine(const ImageName& image);
  void ForgetImage();

  LinuxLineChoice choice_;
  LinuxPager pager_;
  // The image being handled: as its lines show it, and its kind's words.
  std::string shown_;
  std::string kind_words_;
  bool warned_ = false;
  bool failed_ = false;  // a problem in its walk: its listing or test failed
  std::optional<ListingTotals> totals_;
  std::string code_page_;  // chosen for its 8.3 names, shown with -v
};

// The line of an image that has been handled, as shown (shown: its path;
// kind_words: empty where its kind is not known; totals: a listing's).
std::string LinuxImageLine(const std::string& shown, const std::string& kind_words,
                           const ImageOutcome& outcome, const std::optional<ListingTotals>& totals);

// The words of each kind on an image's line: "plain image", "compressed
// image", "DDI image", "archive".
const char* LinuxKindWords(FoundKind kind);

}  // namespace kestra
