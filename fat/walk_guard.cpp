#include "fat/walk_guard.h"

#include "dosfile/flags.h"
#include "fat/fat_table.h"

bool WasWalked(const WalkedClusters& walked, std::uint16_t cluster) {
  return cluster < walked.seen.size() && walked.seen[cluster];
}

bool ReadDirectoryChain(DosHandle image, std::uint16_t first, WalkedClusters& walked,
                        std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  bool whole = true;
  std::uint32_t clusters = 0;
  for (std::uint16_t c = first; ContinuesChain(c); c = NextCluster(c)) {
    if (WasWalked(walked, c) || ++clusters > MaxChainLength()) {
      whole = false;
      break;
    }
    walked.seen[c] = true;
    const std::size_t start = buffer.size();
    buffer.resize(start + BytesPerCluster, 0);
    std::int32_t position = ClusterOffset(c);
    DosfSeek(image, position, kSeekStart);
    // Reading from wherever a failed seek left us would not be this cluster.
    if (DosfOk()) {
      std::uint32_t count = BytesPerCluster;
      DosfRead(image, count, buffer.data() + start);
    }
  }
  buffer.resize(buffer.size() + kDirEntryBytes, 0);
  return whole;
}
