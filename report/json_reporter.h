// --json: the reporter that writes JSON Lines (json_lines.h): each walk's
// entries and problems, and one object per image at its end. Console lines
// have no place there.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "report/json_lines.h"
#include "report/reporter.h"

namespace kestra {

class JsonReporter final : public Reporter {
 public:
  explicit JsonReporter(std::ostream& out) : out_(out) {}

  void KindFound(const ImageName& image, FoundKind kind) override;
  void SizeIsOff(bool /*shorter*/) override {}
  void MediaGeometry(std::uint8_t /*media*/, unsigned /*cylinders*/, unsigned /*heads*/,
                     unsigned /*sectors*/) override {}
  void HeaderSkipped(std::uint64_t /*offset*/) override {}
  void Refused(const ImageName& /*image*/, const std::string& /*reason*/) override {}
  void DamagedSectors(std::size_t /*count*/) override {}
  void CodePageChosen(const std::string& code_page, bool /*undecodable*/) override {
    code_page_ = code_page;
  }
  void CannotOpen(const ImageName& /*image*/) override {}
  void NotAnImage(const ImageName& /*image*/, bool blank) override {
    kind_ = blank ? "blank" : "none";
  }
  void ArchiveProblem(const ImageName& /*image*/, const std::string& /*reason*/) override {}
  void NothingMatched() override {}
  void Step(StepLine /*line*/) override {}
  // The image's entries and problems; its object, with their counts, comes
  // with ImageDone.
  std::unique_ptr<WalkEvents> OpenWalk(WalkKind kind, const std::string& image_path) override;
  void ListingDone(const ListingTotals& /*totals*/) override {}
  void ConversionBegun(Conversion /*conversion*/) override {}
  std::unique_ptr<ShownBar> OpenBar() override;
  void ConversionEnded(Conversion /*conversion*/, bool /*whole*/) override {}
  void KeptBeside(const std::string& /*kept*/, const std::string& /*wanted*/) override {}
  void ImageDone(const ImageOutcome& outcome) override;

 private:
  std::ostream& out_;
  std::optional<JsonLines> walk_;         // of the image being handled
  const char* kind_ = "none";             // its kind's name
  std::optional<std::string> code_page_;  // chosen for its short names
};

}  // namespace kestra
