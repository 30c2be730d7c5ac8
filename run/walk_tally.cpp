/*
 * Counts and keeps what a walk reports, then hands each report on unchanged to the inner reader.
 * Listed entries count at once, but an extracted file counts only when it finishes, so one that
 * was merely started adds neither to the files nor to the bytes.
 */
#include "run/walk_tally.h"

#include "disk/attributes.h"

namespace kestra {

void WalkTally::Listed(const EntryReport& entry) {
  if ((entry.attributes & kAttrDirectory) != 0) {
    ++directories_;
  } else {
    ++files_;
    bytes_ += entry.size;
  }
  inner_.Listed(entry);
}

void WalkTally::DirectoryStarted(const EntryReport& entry, const std::string& host_path) {
  ++directories_;
  last_started_ = host_path;
  inner_.DirectoryStarted(entry, host_path);
}

void WalkTally::FileStarted(const EntryReport& entry, const std::string& host_path) {
  last_started_ = host_path;
  inner_.FileStarted(entry, host_path);
}

void WalkTally::FileFinished(const EntryReport& entry) {
  ++files_;
  bytes_ += entry.size;
  inner_.FileFinished(entry);
}

void WalkTally::FileRenamed(const RenameReport& rename) {
  // The report is paired with the path started last, so a rename must arrive after its own start
  // and before the next one.
  renames_.push_back({last_started_, rename});
  inner_.FileRenamed(rename);
}

void WalkTally::DeletedListed(const DeletedListing& deleted) {
  ++deleted_;
  if (deleted.state == "whole" && (deleted.entry.attributes & kAttrDirectory) == 0) {
    ++deleted_whole_;
  }
  inner_.DeletedListed(deleted);
}

void WalkTally::DeletedWritten(const DeletedWrite& written) {
  ++deleted_;
  // A "whole" state is not enough here: with cut_by_image set, the file goes to not_whole_.
  if (written.deleted.state == "whole" && !written.cut_by_image) {
    ++deleted_whole_;
  } else {
    not_whole_.push_back(written);
  }
  last_started_ = written.host_path;
  inner_.DeletedWritten(written);
}

}  // namespace kestra
