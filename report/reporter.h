// Every event of a run that is shown, as one interface: the image found and
// its kind, what keeps a file from being one, a conversion begun, its bar
// and its outcome, a walk's entries and problems, a listing's totals, and
// each image's end. The classic console, the Linux console and the JSON
// Lines implement it; a -j worker records it as values. The work reports to
// the one it is handed and never knows which it has.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "disk/progress.h"
#include "disk/walk_events.h"
#include "report/image_name.h"

namespace kestra {

// What a file found turned out to be.
enum class FoundKind : std::uint8_t {
  kCompressed,
  kPlain,
  kDdi,
  kArchive,
  kPlainOffSize,       // a plain image a little shorter or longer than its boot sector says
  kImageDisk,          // an ImageDisk (.IMD) file
  kTeleDisk,           // a TeleDisk (.TD0) file
  kCopyQm,             // a CopyQM (.CQM) file
  kPlainWithoutBpb,    // a plain image whose geometry comes from its media byte
  kPlainBehindHeader,  // a plain image after a header some tool put before it
};

// The lines of an image's handling.
enum class StepLine : std::uint8_t {
  kListing,
  kTesting,
  kExtracting,
  kExtracted,      // every file and directory arrived whole
  kExtractFailed,  // what did not is said above
};

enum class Conversion : std::uint8_t {
  kDecompress,
  kDdiToImg,
  kSectorImage,  // an ImageDisk, TeleDisk or CopyQM file, sector by sector
  kPlainCopy,    // a plain image copied as it is
  kPlainResize,  // a plain image off size, copied at its boot sector's size
};

enum class WalkKind : std::uint8_t { kListing, kExtraction };

// What a listing's summary line says of the image.
struct ListingTotals {
  std::string label;  // the volume label, UTF-8; empty for none
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t bytes = 0;
  std::uint64_t free_bytes = 0;
  // With the deleted entries listed: how many, and of them the whole files.
  std::optional<std::uint32_t> deleted = std::nullopt;
  std::uint32_t deleted_whole = 0;
};

// What a walk went through: the files and directories listed, tested or
// extracted (whole or not), and the bytes of those files.
struct WalkCounts {
  std::uint64_t files = 0;
  std::uint64_t directories = 0;
  std::uint64_t bytes = 0;
  // An extraction with the deleted files: how many were written, and of
  // them the whole ones.
  std::optional<std::uint32_t> deleted_written = std::nullopt;
  std::uint32_t deleted_whole = 0;

  friend bool operator==(const WalkCounts&, const WalkCounts&) = default;
};

// What is said of one image once it has been handled.
struct ImageOutcome {
  std::string path;  // the image file, a host path
  // "plain", "compressed", "ddi" or "none": the JSON reporter fills it in
  // from the kind it was told.
  std::string kind;
  std::string outcome;  // "extracted", "listed", "converted" or "failed"
  // A conversion's output file, a host path, and its size.
  std::optional<std::string> output = std::nullopt;
  std::optional<std::uint64_t> output_size = std::nullopt;
  std::optional<WalkCounts> counts = std::nullopt;  // none where no walk was made
  // The code page chosen for this disk's short names: the JSON reporter
  // fills it in from what it was told.
  std::optional<std::string> code_page = std::nullopt;
};

// An image that failed before anything could be said of it.
inline ImageOutcome FailedImage(std::string path) {
  ImageOutcome outcome;
  outcome.path = std::move(path);
  outcome.outcome = "failed";
  return outcome;
}

// Progress that is shown while the work goes on, and taken off the screen
// after it.
class ShownBar : public Progress {
 public:
  // Removes the bar, if one was drawn.
  virtual void Close() = 0;
};

class Reporter {
 public:
  virtual ~Reporter() = default;

  // The image's kind, before anything is done with it.
  virtual void KindFound(const ImageName& image, FoundKind kind) = 0;
  // A plain image read although its size is off: shorter or longer.
  virtual void SizeIsOff(bool shorter) = 0;
  // A plain image without a BPB, read with the geometry its media byte
  // (the first FAT byte) stands for.
  virtual void MediaGeometry(std::uint8_t media, unsigned cylinders, unsigned heads,
                             unsigned sectors) = 0;
  // A plain image read after the header of offset bytes before it.
  virtual void HeaderSkipped(std::uint64_t offset) = 0;
  // A file of an image kind that cannot be made a plain image, and why.
  virtual void Refused(const ImageName& image, const std::string& reason) = 0;
  // Sectors a converted image does not vouch for (missing, read with an
  // error, deleted): they read as zeros, and a file reaching one is damaged.
  virtual void DamagedSectors(std::size_t count) = 0;
  // The code page the disk's short names are read in, chosen for this disk;
  // undecodable when some of them still hold bytes it cannot decode.
  virtual void CodePageChosen(const std::string& code_page, bool undecodable) = 0;
  virtual void CannotOpen(const ImageName& image) = 0;
  // blank: the file starts with a sector of zeros (or is all zeros).
  virtual void NotAnImage(const ImageName& image, bool blank) = 0;
  // What keeps an archive's member, or the rest of the archive, from being
  // looked at.
  virtual void ArchiveProblem(const ImageName& image, const std::string& reason) = 0;
  // A directory searched where nothing matched.
  virtual void NothingMatched() = 0;
  virtual void Step(StepLine line) = 0;
  // The reader of one walk's reports, for the image at image_path.
  virtual std::unique_ptr<WalkEvents> OpenWalk(WalkKind kind, const std::string& image_path) = 0;
  virtual void ListingDone(const ListingTotals& totals) = 0;
  virtual void ConversionBegun(Conversion conversion) = 0;
  // The conversion's bar: drawn from the converter's Started report on.
  virtual std::unique_ptr<ShownBar> OpenBar() = 0;
  virtual void ConversionEnded(Conversion conversion, bool whole) = 0;
  // A second NAME.IMA of this run with other bytes, kept beside the first.
  virtual void KeptBeside(const std::string& kept_name, const std::string& wanted_name) = 0;
  virtual void ImageDone(const ImageOutcome& outcome) = 0;
  // What was reported so far reaches its reader now (a worker's image
  // replayed while the next one goes on).
  virtual void Flush() {}
};

}  // namespace kestra
