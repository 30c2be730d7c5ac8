/*
 * Holds bytes from the image against a host file and stops at the first difference. Both entry
 * points turn down a directory or another size before opening anything, then read the host file
 * forward once. One walks the cluster chain itself; the other has the caller's copy routine push
 * its bytes into a sink that compares instead of storing. A failed read on either side counts as a
 * difference.
 */
#include "write/same_contents.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "host/file_handles.h"

namespace kestra {

namespace {

// Exactly bytes.size() bytes of the host file, from where it stands.
bool ReadHostBytes(FileHandle handle, std::span<std::uint8_t> bytes) {
  std::size_t got = 0;
  while (got < bytes.size()) {
    const Result<std::size_t> n = ReadHandle(handle, bytes.data() + got, bytes.size() - got);
    // Zero bytes read is the end of the file; without this test a host file that ends early would
    // keep the loop going for ever.
    if (!n || *n == 0) return false;
    got += *n;
  }
  return true;
}

// The file's chain against the host file, a cluster at a time, so that no
// buffer is larger than a cluster whatever the size says.
bool ChainMatches(const FatVolume& volume, const EntryReport& entry, FileHandle host) {
  const std::uint32_t cluster_bytes = volume.BytesPerCluster();
  std::vector<std::uint8_t> cluster(cluster_bytes);
  std::vector<std::uint8_t> there(cluster_bytes);
  std::vector<bool> passed(0x1000, false);
  const std::uint64_t size = entry.size;
  std::uint64_t compared = 0;
  std::uint32_t steps = 0;
  for (std::uint16_t c = entry.first_cluster; compared < size; c = volume.NextCluster(c)) {
    // ContinuesChain comes first, so that passed is indexed only by a value it accepted. A cluster
    // met twice is a loop. With size 0 the body never runs, and first_cluster is not checked.
    if (!ContinuesChain(c) || passed[c] || ++steps > volume.MaxChainLength()) return false;
    passed[c] = true;
    // With 512-byte clusters and a size of 1000, want is 512, then 488: the slack after the file's
    // end is not compared.
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(cluster_bytes, size - compared));
    const Result<std::size_t> read = volume.Source().ReadAt(std::uint64_t(volume.ClusterOffset(c)),
                                                            std::span(cluster).first(want));
    if (!read || *read != want) return false;
    if (!ReadHostBytes(host, std::span(there).first(want))) return false;
    if (!std::equal(cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(want),
                    there.begin())) {
      return false;
    }
    compared += want;
  }
  return true;
}

// Takes each piece copied and holds it against the host file's next bytes;
// takes nothing more once one differs.
class ComparingSink final : public ChainSink {
 public:
  explicit ComparingSink(FileHandle host) : host_(host) {}
  Result<std::size_t> Write(std::span<const std::uint8_t> bytes) override {
    there_.resize(bytes.size());
    if (!same_ || !ReadHostBytes(host_, there_) ||
        !std::equal(bytes.begin(), bytes.end(), there_.begin())) {
      // Stays false for good, as the host file's position may no longer line up with later pieces.
      same_ = false;
      return std::size_t{0};
    }
    return bytes.size();
  }
  bool Same() const { return same_; }

 private:
  FileHandle host_;
  std::vector<std::uint8_t> there_;
  bool same_ = true;
};

}  // namespace

bool SameCopiedBytes(const HostDir& dir, const FoundEntry& there, std::uint64_t size,
                     const std::function<CopyResult(ChainSink&)>& copy) {
  if (there.directory || there.size != size) return false;
  const Result<FileHandle> handle = dir.OpenForReading(there.name);
  if (!handle) return false;
  ComparingSink sink(*handle);
  const bool same = copy(sink).outcome == CopyOutcome::kComplete && sink.Same();
  (void)CloseHandle(*handle);
  return same;
}

bool SameContents(const FatVolume& volume, const EntryReport& entry, const HostDir& dir,
                  const FoundEntry& there) {
  // The chain comparison stops at entry.size, so a longer host file is told apart only here.
  if (there.directory || there.size != entry.size) return false;
  const Result<FileHandle> handle = dir.OpenForReading(there.name);
  if (!handle) return false;
  const bool same = ChainMatches(volume, entry, *handle);
  (void)CloseHandle(*handle);
  return same;
}

}  // namespace kestra
