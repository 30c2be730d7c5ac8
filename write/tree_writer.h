// The extraction: the host tree written from a plain image, every directory
// and file made relative to the directory above it, as a visitor of the FAT
// reader's one walk. The reader reads; this decides every host name (through
// SafeHostComponent and PlaceFile), keeps the run's record of what it wrote,
// and sets times and attributes.
#pragma once

#include <string>

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/walk_events.h"
#include "fat/dir_entry.h"
#include "fat/image_reader.h"
#include "write/host_dir.h"

namespace kestra {

// Which host path the extraction reports for each directory it makes or
// merges into: the kernel's own (links resolved, every name as the host
// spells it), or the destination's path as it was given with the entries'
// names after it.
enum class HostPaths { kResolved, kAsGiven };

// What a run changes in an extraction.
struct ExtractOptions {
  HostPaths host_paths = HostPaths::kResolved;
  const EntryFilter* filter = nullptr;
  HostDir::ReadOnlyFiles read_only = HostDir::ReadOnlyFiles::kRefused;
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

}  // namespace kestra
