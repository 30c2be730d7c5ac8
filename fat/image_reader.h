// The reading operations of the FAT12 reader, on a plain image whose boot
// parameters IsUncompressedImg has just found: the listing and the test.
// Both report what they do to events and draw nothing; names is the run's
// setting (the short names' code page). The extraction, which writes, is
// write/tree_writer.h.
#pragma once

#include <string>
#include <string_view>

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/walk_events.h"
#include "fat/dir_entry.h"

namespace kestra {

// Which entries a walk takes (--include); a walk given none takes every one.
class EntryFilter {
 public:
  virtual ~EntryFilter() = default;
  // image_path is the entry's path inside the image, "/" between levels;
  // alias_path the same path by the 8.3 names of its levels. A directory
  // that is not taken is not entered either, so a directory is taken when
  // anything below it could be.
  virtual bool Takes(std::string_view image_path, std::string_view alias_path,
                     bool directory) const = 0;
};

// Reports one entry per file and directory, in pre-order. False, reporting
// kBadLayout, when the image's layout is impossible.
bool ListImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
               WalkEvents& events, const EntryFilter* filter = nullptr);

// The listing's reports, and after each file's entry every cluster of it read
// as an extraction would: a kDamagedFile problem when its chain loops, leaves
// the disk or ends before its size, or the image ends inside it; a
// kCannotReadImage one when a read fails. Nothing is written.
bool TestImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
               WalkEvents& events, const EntryFilter* filter = nullptr);

}  // namespace kestra
