#include "fat/walk_guard.h"

#include <algorithm>

#include "dosfile/flags.h"
#include "fat/fat_table.h"

bool WasWalked(const WalkedClusters& walked, std::uint16_t cluster) {
  return cluster < walked.seen.size() && walked.seen[cluster];
}

bool WalkDirectoryChain(DosHandle image, std::uint16_t first, WalkedClusters& walked,
                        const std::function<void(std::span<const std::uint8_t>)>& walk) {
  std::vector<std::uint8_t> buffer(BytesPerCluster + kDirEntryBytes);
  for (std::uint16_t c = first; ContinuesChain(c); c = NextCluster(c)) {
    // Chain values are below 0xFF0, so marking each one bounds the chain too.
    if (WasWalked(walked, c)) return false;
    walked.seen[c] = true;
    std::fill(buffer.begin(), buffer.end(), 0);
    std::int32_t position = ClusterOffset(c);
    DosfSeek(image, position, kSeekStart);
    // A cluster that cannot be reached stays zeroed, and a zeroed buffer holds
    // nothing; reading from wherever the failed seek left us would not.
    if (DosfOk()) {
      std::uint32_t count = BytesPerCluster;
      DosfRead(image, count, buffer.data());
    }
    walk(buffer);
  }
  return true;
}
