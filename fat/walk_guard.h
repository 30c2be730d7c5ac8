// What keeps both directory walks finite on a damaged image: every cluster is
// walked as directory content at most once per image, so neither a chain that
// loops nor a subdirectory pointing back at an ancestor (or at itself) can make
// a walk endless, and no directory cluster shared by two entries is read twice.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dosfile/file_handles.h"

// The directory clusters one walk of an image has read so far.
struct WalkedClusters {
  std::vector<bool> seen = std::vector<bool>(0x1000, false);
};

// True when cluster has already been read as part of some directory.
bool WasWalked(const WalkedClusters& walked, std::uint16_t cluster);

// Reads each cluster of the directory chain that starts at first into a
// buffer of BytesPerCluster + 32 bytes, zeroed before each read so it ends in
// an end entry, and calls walk on it. Returns false when the chain runs into a
// cluster walked before (a loop, or a cluster shared with another directory);
// the clusters before it have been walked.
bool WalkDirectoryChain(DosHandle image, std::uint16_t first, WalkedClusters& walked,
                        const std::function<void(std::span<const std::uint8_t>)>& walk);
