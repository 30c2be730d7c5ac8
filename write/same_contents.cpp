#include "write/same_contents.h"

#include <cstdint>
#include <vector>

#include "host/file_handles.h"

namespace kestra {

namespace {

// The host file's bytes, at most limit + 1 of them (enough to see it is
// longer); false when it cannot be read.
bool ReadHostFile(const HostDir& dir, std::string_view name, std::size_t limit,
                  std::vector<std::uint8_t>& bytes) {
  const Result<FileHandle> handle = dir.OpenForReading(name);
  if (!handle) return false;
  bytes.assign(limit + 1, 0);
  std::size_t got = 0;
  bool ok = true;
  while (got < bytes.size()) {
    const Result<std::size_t> n = ReadHandle(*handle, bytes.data() + got, bytes.size() - got);
    if (!n) ok = false;
    if (!n || *n == 0) break;
    got += *n;
  }
  (void)CloseHandle(*handle);
  bytes.resize(got);
  return ok;
}

}  // namespace

bool SameContents(const FatVolume& volume, const EntryReport& entry, const HostDir& dir,
                  const FoundEntry& there) {
  // A size past 2 GB reads as negative: nothing is copied.
  const auto signed_size = static_cast<std::int32_t>(entry.size);
  const std::size_t size = signed_size > 0 ? static_cast<std::size_t>(signed_size) : 0;
  if (there.directory || there.size != size) return false;
  std::vector<std::uint8_t> host;
  if (!ReadHostFile(dir, there.name, size, host) || host.size() != size) return false;
  const std::uint32_t cluster_bytes = volume.BytesPerCluster();
  std::vector<std::uint8_t> cluster(cluster_bytes);
  std::vector<bool> passed(0x1000, false);
  std::size_t compared = 0;
  std::uint32_t steps = 0;
  for (std::uint16_t c = entry.first_cluster; compared < size; c = volume.NextCluster(c)) {
    if (!ContinuesChain(c) || passed[c] || ++steps > volume.MaxChainLength()) return false;
    passed[c] = true;
    const std::size_t want = std::min<std::size_t>(cluster_bytes, size - compared);
    const Result<std::size_t> read = volume.Source().ReadAt(std::uint64_t(volume.ClusterOffset(c)),
                                                            std::span(cluster).first(want));
    if (!read || *read != want) return false;
    if (!std::equal(cluster.begin(), cluster.begin() + static_cast<std::ptrdiff_t>(want),
                    host.begin() + static_cast<std::ptrdiff_t>(compared))) {
      return false;
    }
    compared += want;
  }
  return true;
}

}  // namespace kestra
