// The two entry operations of the FAT12 reader, on a plain image whose boot
// parameters IsUncompressedImg has just found. Both report what they do to
// events and draw nothing; names is the run's setting (8.3 names only when
// long names are off; the short names' code page).
#pragma once

#include <string_view>

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/walk_events.h"
#include "dosfile/host_dir.h"
#include "fat/dir_entry.h"
#include "text/short_string.h"

namespace kestra {

// How the extraction shows where entries go: the DOS way ("C:\OUT\DOCS",
// each directory as the host spells it where that fits), or as Linux paths
// ("/home/ann/out/DOCS"), for the Linux command line.
enum class ShownPaths { kDos, kLinux };

// Which entries a walk takes (--include); a walk given none takes every one.
class EntryFilter {
 public:
  virtual ~EntryFilter() = default;
  // image_path is the entry's path inside the image, "\" between levels. A
  // directory that is not taken is not entered either, so a directory is
  // taken when anything below it could be.
  virtual bool Takes(std::string_view image_path, bool directory) const = 0;
};

// What the Linux command line changes in an extraction.
struct ExtractOptions {
  ShownPaths shown_paths = ShownPaths::kDos;
  const EntryFilter* filter = nullptr;
};

// Extracts every directory and file into destination, each one made relative
// to the directory above it. Each file written is added to written, the
// run's own record, and a file of this run is never written over by a
// different one (see PlaceFile). shown_destination is how the destination is
// shown (its HostDir::ShownPath, "C:\OUT", or its Linux path); the shown path
// of every entry is built from it and the entries' own names (or, the DOS
// way, a directory's own ShownPath where that fits), and decides nothing.
// layout_ok is false at once, with nothing written, when the image's layout
// is impossible (a kBadLayout problem); otherwise the summary counts the
// entries that failed or were damaged, each of which had its problem reported.
WalkSummary ExtractImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
                         HostDir& destination, const ShortString& shown_destination,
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
