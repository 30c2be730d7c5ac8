// The classic command line's reporter: its DOS paths and texts to the
// letter. The Linux command line has lines of its own
// (linux_console_reporter.h).
#pragma once

#include <memory>
#include <string>

#include "report/reporter.h"
#include "report/shown_text.h"
#include "report/walk_console.h"

namespace kestra {

class ConsoleReporter : public Reporter {
 public:
  // quiet (-q): only warnings and failures; scrolling_pager: no screen is
  // cleared, and "q" ends a listing.
  ConsoleReporter(PathStyle style, bool quiet, bool scrolling_pager)
      : style_(style), quiet_(quiet), scrolling_pager_(scrolling_pager) {}

  void KindFound(const ImageName& image, FoundKind kind) override;
  void SizeIsOff(bool shorter) override;
  void CodePageChosen(const std::string& code_page, bool undecodable) override;
  void MediaGeometry(std::uint8_t media, unsigned cylinders, unsigned heads,
                     unsigned sectors) override;
  void HeaderSkipped(std::uint64_t offset) override;
  void Refused(const ImageName& image, const std::string& reason) override;
  void DamagedSectors(std::size_t count) override;
  void CannotOpen(const ImageName& image) override;
  void NotAnImage(const ImageName& image, bool blank) override;
  void ArchiveProblem(const ImageName& image, const std::string& reason) override;
  void NothingMatched() override {}
  void Step(StepLine line) override;
  std::unique_ptr<WalkEvents> OpenWalk(WalkKind kind, const std::string& image_path) override;
  void ListingDone(const ListingTotals& /*totals*/) override {}
  void ConversionBegun(Conversion conversion) override;
  std::unique_ptr<ShownBar> OpenBar() override { return std::make_unique<BarProgress>(); }
  void ConversionEnded(Conversion conversion, bool whole) override;
  void KeptBeside(const std::string& kept_name, const std::string& wanted_name) override;
  void ImageDone(const ImageOutcome& /*outcome*/) override {}
  void Flush() override;

 protected:
  // The image as its kind line shows it.
  virtual std::string Shown(const ImageName& image) const = 0;
  PathStyle Style() const { return style_; }
  bool Quiet() const { return quiet_; }

 private:
  // Two blanks, the image and the suffix, in color.
  void KindLine(int color, const ImageName& image, const char* suffix) const;

  PathStyle style_;
  bool quiet_;
  bool scrolling_pager_;
};

// drive is the one the command line gave for the images ("C:", "c:").
class ClassicConsoleReporter final : public ConsoleReporter {
 public:
  explicit ClassicConsoleReporter(std::string drive)
      : ConsoleReporter(PathStyle::kClassic, false, false), drive_(std::move(drive)) {}

  void NothingMatched() override;

 private:
  std::string Shown(const ImageName& image) const override;

  std::string drive_;
};

}  // namespace kestra
