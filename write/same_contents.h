// Whether a file of the image holds exactly the bytes of a host file: how a
// run tells a second copy of one file from a different file of the same name.
#pragma once

#include <cstdint>
#include <functional>

#include "disk/walk_events.h"
#include "fat/chain_copy.h"
#include "fat/fat_volume.h"
#include "write/host_dir.h"

namespace kestra {

// True when the host file there (found in dir) holds exactly what the
// extraction would write for entry. A chain that is damaged, or an image or
// host file that cannot be read, is never the same.
bool SameContents(const FatVolume& volume, const EntryReport& entry, const HostDir& dir,
                  const FoundEntry& there);

// The same for bytes that are not one chain (a deleted file's): true when
// the host file there holds exactly the size bytes copy writes into the
// sink it is handed, and copy completes.
bool SameCopiedBytes(const HostDir& dir, const FoundEntry& there, std::uint64_t size,
                     const std::function<CopyResult(ChainSink&)>& copy);

}  // namespace kestra
