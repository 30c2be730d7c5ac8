// What the walks over an image's directory tree report: each entry, each
// file's copy and each problem, as plain values, so that a report can be
// shown, kept, compared or sent to another process. The walks draw nothing.
#pragma once

#include <cstdint>
#include <string>

#include "disk/progress.h"

namespace kestra {

// One directory entry of the image.
struct EntryReport {
  std::string name;        // long name or 8.3 name, UTF-8
  std::string short_name;  // the 8.3 name, "NAME.EXT"
  std::string image_path;  // the path inside the image, "/" between levels
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  std::uint32_t write_time = 0;  // packed DOS stamps: time low, date high
  std::uint32_t creation_time = 0;
  std::uint8_t creation_hundredths = 0;
  std::uint32_t access_date = 0;  // date in the high word
  std::uint16_t first_cluster = 0;

  friend bool operator==(const EntryReport&, const EntryReport&) = default;
};

// The entry's numbers, its texts left empty: for a copy whose texts are
// kept elsewhere. A field added to EntryReport is copied here too.
inline EntryReport NumbersOf(const EntryReport& entry) {
  EntryReport numbers;
  numbers.attributes = entry.attributes;
  numbers.size = entry.size;
  numbers.write_time = entry.write_time;
  numbers.creation_time = entry.creation_time;
  numbers.creation_hundredths = entry.creation_hundredths;
  numbers.access_date = entry.access_date;
  numbers.first_cluster = entry.first_cluster;
  return numbers;
}

enum class ProblemKind : std::uint8_t {
  kBadLayout,              // boot parameters that describe no possible disk
  kCannotCreateDirectory,  // the name is unusable, or the host refused it
  kDamagedDirectory,       // a loop, a chain longer than the disk, too deep
  kCannotCreateFile,
  kDamagedFile,      // the chain ends early, loops or leaves the disk
  kCannotReadImage,  // the image could not give a file's clusters
  kCannotWriteFile,  // the host took less than was written (a full disk)
  kCrossLinkedFile,  // whole, but its chain shares clusters with an earlier file's
  kOutputBound,      // the image's files would give more than it can hold: no more
};

struct ProblemReport {
  ProblemKind kind = ProblemKind::kBadLayout;
  // Where it happened, whole: the host path of an extraction (host bytes),
  // the path inside the image of a listing ("/" between levels); empty for a
  // bad layout.
  std::string path;
  int error = 0;  // the errno of the host call that failed, where one did

  friend bool operator==(const ProblemReport&, const ProblemReport&) = default;
};

// A deleted file or directory a listing found, and what of it the disk
// still holds.
struct DeletedListing {
  EntryReport entry;
  std::string state;                // "whole", "partly" or "lost"
  std::uint32_t trusted_bytes = 0;  // what of its size can be trusted
  // Where its name came from: "long name", "long name's first character",
  // "stored" or "unknown" (its first character is "_").
  std::string name_source;

  friend bool operator==(const DeletedListing&, const DeletedListing&) = default;
};

// A deleted file an extraction brought back, and where.
struct DeletedWrite {
  DeletedListing deleted;
  std::string host_path;  // whole, host bytes
  // What was written: the size where whole, else as far as the free
  // clusters reach (trusted or not).
  std::uint32_t written_bytes = 0;
  // The image could not give every byte the rule reaches (it ends inside
  // them, or a sector is damaged): what it gave was written.
  bool cut_by_image = false;

  friend bool operator==(const DeletedWrite&, const DeletedWrite&) = default;
};

// What an extraction came to, counted from the problems it reported.
struct WalkSummary {
  bool layout_ok = true;      // false: a kBadLayout, nothing was walked
  std::uint32_t failed = 0;   // entries that could not be created, written or read
  std::uint32_t damaged = 0;  // files and directories cut short by the image's damage

  // True when every entry arrived whole.
  bool Whole() const { return layout_ok && failed == 0 && damaged == 0; }

  friend bool operator==(const WalkSummary&, const WalkSummary&) = default;
};

// Why a file was written under another name than its own.
enum class RenameReason : std::uint8_t {
  kTooLong,  // shortened to the longest name the host takes
  kTaken,    // this run already wrote another file under its name: "~N"
};

struct RenameReport {
  RenameReason reason = RenameReason::kTaken;
  // The host path of the name the file would have had, whole.
  std::string wanted_path;

  friend bool operator==(const RenameReport&, const RenameReport&) = default;
};

// The reader of a walk's reports. Progress steps belong to the file last
// started and come between FileStarted and FileFinished.
class WalkEvents : public Progress {
 public:
  // Listing: one entry, in pre-order (a directory before what it holds).
  virtual void Listed(const EntryReport& entry) = 0;
  // Extraction: a directory about to be made or merged into at host_path.
  virtual void DirectoryStarted(const EntryReport& entry, const std::string& host_path) = 0;
  // Extraction: a file created at host_path; its copy follows.
  virtual void FileStarted(const EntryReport& entry, const std::string& host_path) = 0;
  // The file's copy has ended and the file is closed; a problem with its
  // copy is reported right after.
  virtual void FileFinished(const EntryReport& entry) = 0;
  virtual void ProblemFound(const ProblemReport& problem) = 0;
  // Extraction: the directory just started, or the file just finished, was
  // made under the name its line showed, not under its own. No failure.
  virtual void FileRenamed(const RenameReport& /*rename*/) {}
  // Listing with the deleted entries: one of them, after the live tree, in
  // pre-order (a deleted directory before what it held).
  virtual void DeletedListed(const DeletedListing& /*deleted*/) {}
  // Extraction with the deleted files: one of them written, after the live
  // tree, its times and attributes set.
  virtual void DeletedWritten(const DeletedWrite& /*written*/) {}
};

}  // namespace kestra
