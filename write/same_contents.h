// Whether a file of the image holds exactly the bytes of a host file: how a
// run tells a second copy of one file from a different file of the same name.
#pragma once

#include "disk/walk_events.h"
#include "fat/fat_volume.h"
#include "write/host_dir.h"

namespace kestra {

// True when the host file there (found in dir) holds exactly what the
// extraction would write for entry. A chain that is damaged, or an image or
// host file that cannot be read, is never the same.
bool SameContents(const FatVolume& volume, const EntryReport& entry, const HostDir& dir,
                  const FoundEntry& there);

}  // namespace kestra
