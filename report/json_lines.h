// --json: the walks' reports as JSON Lines, one object per line, in UTF-8.
// Another reader of the same events the console draws. The objects:
//   {"schema":2,"event":"entry",...}    one per entry listed or written
//   {"schema":2,"event":"problem",...}  one per problem, with its reason
//   {"schema":2,"event":"image",...}    one per image, after its entries
// Paths inside an image have "/" between levels (schema 2; 1 had "\");
// host paths are the host's own bytes, whole. A text that is not valid
// UTF-8 (the raw bytes of an 8.3 name its code page cannot decode) has
// U+FFFD in its string and its exact bytes in hex in a field "<name>_hex"
// beside it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "disk/walk_events.h"
#include "report/reporter.h"

namespace kestra {

inline constexpr int kJsonSchema = 2;

class JsonLines final : public WalkEvents {
 public:
  // image is the host path of the image whose walk reports here.
  JsonLines(std::ostream& out, std::string image) : out_(out), image_(std::move(image)) {}

  void Step(double /*fraction*/) override {}
  void Listed(const EntryReport& entry) override;
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileFinished(const EntryReport& entry) override;
  void ProblemFound(const ProblemReport& problem) override;
  void DeletedListed(const DeletedListing& deleted) override;
  void DeletedWritten(const DeletedWrite& written) override;

  // The image's object, with the counts of what its walk reported.
  void ImageDone(const ImageOutcome& outcome);
  const std::string& Image() const { return image_; }

 private:
  void WriteEntry(const EntryReport& entry, const std::string* host_path);

  std::ostream& out_;
  std::string image_;
  std::string file_host_path_;  // of the file whose copy runs
  std::uint64_t files_ = 0;
  std::uint64_t directories_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t problems_ = 0;
  std::uint64_t deleted_written_ = 0;  // deleted files an extraction brought back
};

// "RHSVDA" letters of the attribute byte that are set, in that order.
std::string AttributeLetters(std::uint8_t attributes);
// A packed DOS stamp (time low word, date high word) as ISO 8601 local time,
// "1996-03-14T12:00:00"; the date alone for an access date.
std::string IsoDateTime(std::uint32_t stamp);
std::string IsoDate(std::uint32_t stamp);

}  // namespace kestra
