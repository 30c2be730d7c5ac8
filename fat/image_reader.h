// The two entry operations of the FAT12 reader, on a plain image whose boot
// parameters IsUncompressedImg has just found. Both report what they do to
// events and draw nothing; names is the run's setting (8.3 names only when
// long names are off; the short names' code page).
#pragma once

#include <string>
#include <string_view>

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/walk_events.h"
#include "dosfile/host_dir.h"
#include "fat/dir_entry.h"

namespace kestra {

// Which host path the extraction reports for each directory it makes or
// merges into: the kernel's own (links resolved, every name as the host
// spells it), or the destination's path as it was given with the entries'
// names after it.
enum class HostPaths { kResolved, kAsGiven };

// Which entries a walk takes (--include); a walk given none takes every one.
class EntryFilter {
 public:
  virtual ~EntryFilter() = default;
  // image_path is the entry's path inside the image, "/" between levels. A
  // directory that is not taken is not entered either, so a directory is
  // taken when anything below it could be.
  virtual bool Takes(std::string_view image_path, bool directory) const = 0;
};

// What the Linux command line changes in an extraction.
struct ExtractOptions {
  HostPaths host_paths = HostPaths::kResolved;
  const EntryFilter* filter = nullptr;
};

// Extracts every directory and file into destination, each one made relative
// to the directory above it. Each file written is added to written, the
// run's own record, and a file of this run is never written over by a
// different one (see PlaceFile). destination_path is the destination's host
// path as given; the host path each report carries is built from it (or, with
// HostPaths::kResolved, from each directory's own resolved path where the
// kernel gives one) and the entries' names, held whole, and decides nothing.
// layout_ok is false at once, with nothing written, when the image's layout
// is impossible (a kBadLayout problem); otherwise the summary counts the
// entries that failed or were damaged, each of which had its problem reported.
WalkSummary ExtractImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
                         HostDir& destination, const std::string& destination_path,
                         WrittenFiles& written, WalkEvents& events,
                         const ExtractOptions& options = {});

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
