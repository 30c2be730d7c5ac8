// The two entry operations of the FAT12 reader, on a plain image whose boot
// parameters IsUncompressedImg has just found. Both report what they do to
// events and draw nothing; long_names is the run's setting (8.3 names only
// when it is off).
#pragma once

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/walk_events.h"

namespace kestra {

// Extracts every directory and file into the current directory. False at once,
// writing nothing, when the image's layout is impossible (a kBadLayout problem)
// or when the walk lost its way back to a directory; true otherwise, whatever
// happened to single files.
bool ExtractImage(ByteSource& image, const BootParamBlock& params, bool long_names,
                  WalkEvents& events);

// Reports one entry per file and directory, in pre-order. False, reporting
// kBadLayout, when the image's layout is impossible.
bool ListImage(ByteSource& image, const BootParamBlock& params, bool long_names,
               WalkEvents& events);

}  // namespace kestra
