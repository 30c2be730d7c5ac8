/*
 * Walks a FAT volume's live tree from the root and hands each deleted entry the filter takes to a
 * visitor. Buffers of live and of deleted directories both end in Report, which builds the path,
 * the image offset and the recovery plan before it calls the visitor. A deleted directory is
 * walked only when the visitor calls Descend from there, so the walk recurses through the visitor.
 * EnterLive and Descend share walked_, the clusters already read as directories, and path_, whose
 * length is the current depth.
 */
#include "fat/deleted_walk.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "disk/attributes.h"

namespace kestra {

namespace {

// The vector starts out zeroed, so bytes the read does not fill look like end entries to the tests
// below.
std::vector<std::uint8_t> ReadCluster(const FatVolume& volume, std::uint16_t cluster) {
  std::vector<std::uint8_t> bytes(volume.BytesPerCluster(), 0);
  ReadAvailable(volume.Source(), static_cast<std::uint64_t>(volume.ClusterOffset(cluster)), bytes);
  return bytes;
}

// IsDataCluster has to come first: the number may be a deleted entry's stored field or one past
// the last cluster, and the two lookups should get only real data clusters.
bool IsFree(const ClusterUse& use, const WalkedClusters& walked, std::uint16_t cluster) {
  return use.IsDataCluster(cluster) && !use.InUse(cluster) && !WasWalked(walked, cluster);
}

// The "." entry a directory's first cluster starts with, naming that cluster.
bool StartsDirectory(std::span<const std::uint8_t> cluster, std::uint16_t first) {
  if (cluster.size() < kDirEntryBytes) return false;
  // All 11 bytes are compared, a dot and ten blanks, so a ".." entry does not match.
  const std::string_view name(reinterpret_cast<const char*>(cluster.data()), 11);
  // Bytes 26 and 27 hold the first cluster, low byte first: 34h 12h gives 1234h.
  const auto named = static_cast<std::uint16_t>(cluster[26] | (cluster[27] << 8));
  return name == ".          " && (cluster[11] & kAttrDirectory) != 0 && named == first;
}

// What could be an entry of a directory: a long-name part, or a short entry
// with a name of legal bytes and attributes of known bits (no label).
bool CouldBeEntry(std::span<const std::uint8_t> entry) {
  if (entry[11] == kAttrLongName) return entry[12] == 0 && entry[26] == 0 && entry[27] == 0;
  // C8h is 80h, 40h and the label bit 08h. A long-name part has the label bit set too, so it must
  // be dealt with before this test.
  if ((entry[11] & 0xC8) != 0) return false;
  for (std::size_t i = 0; i < 11; ++i) {
    const std::uint8_t c = entry[i];
    // As a first byte 05h stands for E5h; without this exception the control-character test below
    // would refuse it.
    if (i == 0 && (c == 0xE5 || c == 0x05)) continue;
    // A blank is refused only in first place, as later ones are the padding of a short name.
    if (c < 0x20 || (i == 0 && c == 0x20)) return false;
    if (c < 0x80 && std::string_view("\"*+,./:;<=>?[\\]|").find(static_cast<char>(c)) !=
                        std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A cluster that goes on a directory: used from its first entry, no "."
// entry (another directory's start), every entry up to the end entry one that
// could be, nothing but end entries after it.
bool ContinuesDirectory(std::span<const std::uint8_t> cluster) {
  // Without the test for a leading zero, a cluster of nothing but zeros would pass the loop below
  // as a run of end entries.
  if (cluster.size() < kDirEntryBytes || cluster[0] == 0 || cluster[0] == '.') return false;
  bool ended = false;
  for (std::size_t at = 0; at + kDirEntryBytes <= cluster.size(); at += kDirEntryBytes) {
    const std::span<const std::uint8_t> entry = cluster.subspan(at, kDirEntryBytes);
    if (entry[0] == 0) {
      ended = true;
    } else if (ended || !CouldBeEntry(entry)) {
      return false;
    }
  }
  return true;
}

bool HasEndEntry(std::span<const std::uint8_t> cluster) {
  for (std::size_t at = 0; at + kDirEntryBytes <= cluster.size(); at += kDirEntryBytes) {
    if (cluster[at] == 0) return true;
  }
  return false;
}

// Only looks and marks nothing in walked, so that ReadDeletedDirectory can still take the cluster
// when the visitor descends.
bool HoldsDeletedDirectory(const FatVolume& volume, const ClusterUse& use,
                           const WalkedClusters& walked, std::uint16_t first) {
  return IsFree(use, walked, first) && StartsDirectory(ReadCluster(volume, first), first);
}

// Descends at once from inside Directory, which puts what a directory held right after its own
// report.
class Collector final : public DeletedVisitor {
 public:
  std::vector<DeletedReport> reports;

  void File(const DeletedReport& file, DeletedWalk& /*walk*/) override { reports.push_back(file); }
  void Directory(const DeletedReport& directory, DeletedWalk& walk) override {
    reports.push_back(directory);
    walk.Descend(directory);
  }
};

const char* StateName(DeletedState state) {
  switch (state) {
    case DeletedState::kWhole:
      return "whole";
    case DeletedState::kPartly:
      return "partly";
    case DeletedState::kLost:
      break;
  }
  return "lost";
}

const char* NameSourceName(NameSource source) {
  switch (source) {
    case NameSource::kLongName:
      return "long name";
    case NameSource::kLongNameFirstCharacter:
      return "long name's first character";
    case NameSource::kStored:
      return "stored";
    case NameSource::kUnknown:
      break;
  }
  return "unknown";
}

}  // namespace

DeletedListing DeletedListingOf(const DeletedReport& report) {
  return {report.entry, StateName(report.recovery.state), report.recovery.trusted_bytes,
          NameSourceName(report.name_source)};
}

// The chain is gone, so the clusters are taken by number: the result is always the unbroken run
// first, first + 1 and so on, and Descend rebuilds its cluster list from the count alone.
std::uint32_t ReadDeletedDirectory(const FatVolume& volume, const ClusterUse& use,
                                   std::uint16_t first, WalkedClusters& walked,
                                   std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  if (!IsFree(use, walked, first)) return 0;
  std::vector<std::uint8_t> cluster = ReadCluster(volume, first);
  if (!StartsDirectory(cluster, first)) return 0;
  std::uint32_t count = 0;
  // Each step takes a cluster of a higher number, so this ends at the disk's end.
  for (std::uint16_t c = first;;) {
    walked.seen[c] = true;
    ++count;
    buffer.insert(buffer.end(), cluster.begin(), cluster.end());
    if (HasEndEntry(cluster)) break;
    const auto next = static_cast<std::uint16_t>(c + 1);
    if (!IsFree(use, walked, next)) break;
    cluster = ReadCluster(volume, next);
    // A cluster refused here has not been marked, so a deleted directory that starts in it can
    // still be read later.
    if (!ContinuesDirectory(cluster)) break;
    c = next;
  }
  // Gives the buffer an end entry even when the last cluster is full to its end.
  buffer.resize(buffer.size() + kDirEntryBytes, 0);
  return count;
}

// The volume, the filter and the visitor are not copied and must outlive the walk; the name rules
// are copied into the decoder. A null filter takes every entry.
DeletedWalk::DeletedWalk(const FatVolume& volume, const NameRules& names, const EntryFilter* filter,
                         DeletedVisitor& visitor)
    : volume_(volume), names_(names), filter_(filter), visitor_(visitor), use_(volume) {}

void DeletedWalk::WalkRoot() {
  WalkLive(volume_.RootDirectory(), std::string(), {});
}

// Turns an index in the joined buffer into a place in the image. With clusters of 2048 bytes,
// index 70 is byte 2240, so k is 1 and the entry stands 192 bytes into the second cluster. An
// empty list means the root directory, which lies in one piece at root_offset.
std::uint64_t DeletedWalk::EntryOffset(const ClusterList& clusters, std::uint32_t index) const {
  const std::uint64_t at = std::uint64_t{index} * kDirEntryBytes;
  if (clusters.empty()) return volume_.Layout().root_offset + at;
  const std::uint64_t cluster_bytes = volume_.BytesPerCluster();
  const std::uint64_t k = std::min<std::uint64_t>(at / cluster_bytes, clusters.size() - 1);
  return static_cast<std::uint64_t>(volume_.ClusterOffset(clusters[k])) + at - k * cluster_bytes;
}

bool DeletedWalk::EnterLive(const EntryReport& directory) {
  if (path_.size() >= static_cast<std::size_t>(kMaxDirectoryDepth) ||
      kestra::WasWalked(walked_, directory.first_cluster)) {
    return false;
  }
  // The clusters ReadDirectoryChain is about to read, for where each entry stands.
  ClusterList clusters;
  // A mark of its own stops a chain that loops back on itself while walked_ stays untouched. The
  // list has to be made before ReadDirectoryChain runs: once the clusters are marked in walked_,
  // this loop would end at the first one.
  std::vector<bool> passed(walked_.seen.size(), false);
  for (std::uint16_t c = directory.first_cluster;
       ContinuesChain(c) && !kestra::WasWalked(walked_, c) && !passed[c] &&
       clusters.size() < volume_.MaxChainLength();
       c = volume_.NextCluster(c)) {
    passed[c] = true;
    clusters.push_back(c);
  }
  std::vector<std::uint8_t> buffer;
  ReadDirectoryChain(volume_, directory.first_cluster, walked_, buffer);
  // The step stays on path_ just while the directory's buffer is walked, so Path() is right in
  // every visitor call made from there.
  path_.push_back({directory, false});
  WalkLive(buffer, directory.image_path + "/", clusters);
  path_.pop_back();
  return true;
}

bool DeletedWalk::Descend(const DeletedReport& directory) {
  if (directory.recovery.state == DeletedState::kLost ||
      path_.size() >= static_cast<std::size_t>(kMaxDirectoryDepth)) {
    return false;
  }
  std::vector<std::uint8_t> buffer;
  const std::uint16_t first = directory.entry.first_cluster;
  // Tests the first cluster again, as walked_ may have changed since the report was made; a second
  // Descend into the same directory gets 0 here.
  const std::uint32_t count = ReadDeletedDirectory(volume_, use_, first, walked_, buffer);
  if (count == 0) return false;
  // For first 40 and count 3 the list is 40, 41, 42.
  ClusterList clusters(count);
  for (std::uint32_t i = 0; i < count; ++i) clusters[i] = static_cast<std::uint16_t>(first + i);
  path_.push_back({directory.entry, true});
  const std::string prefix = directory.entry.image_path + "/";
  WalkDeletedDirectory(buffer, names_, [&](const DeletedEntry& deleted) {
    Report(deleted, prefix, clusters, true);
  });
  path_.pop_back();
  return true;
}

// prefix is the path inside the image of the directory being walked, with
// a "/" after it; empty in the root.
void DeletedWalk::WalkLive(std::span<const std::uint8_t> buffer, const std::string& prefix,
                           const ClusterList& clusters) {
  WalkLiveAndDeleted(
      buffer, names_,
      [&](const DirEntry& entry, std::uint32_t /*index*/) {
        // Live files are passed over; a live directory matters only for the deleted entries in or
        // below it.
        if ((entry.attributes & kAttrDirectory) == 0) return;
        std::string path = prefix + entry.name;
        // A live directory the filter refuses is not entered, so deleted entries below it go
        // unreported.
        if (filter_ != nullptr && !filter_->Takes(path, "", true)) return;
        EnterLive(ReportOf(entry, std::move(path)));
      },
      [&](const DeletedEntry& deleted) { Report(deleted, prefix, clusters, false); });
}

void DeletedWalk::Report(const DeletedEntry& deleted, const std::string& prefix,
                         const ClusterList& clusters, bool in_deleted) {
  std::string path = prefix + deleted.entry.name;
  const bool directory = (deleted.entry.attributes & kAttrDirectory) != 0;
  // Comes before any cluster is looked at, so a refused entry costs no read and no recovery plan.
  if (filter_ != nullptr && !filter_->Takes(path, "", directory)) return;
  DeletedReport report;
  report.entry = ReportOf(deleted.entry, std::move(path));
  report.name_source = deleted.name_source;
  report.short_name_whole = deleted.short_name_whole;
  report.in_deleted_directory = in_deleted;
  report.entry_offset = EntryOffset(clusters, deleted.index);
  if (directory) {
    // The state depends on what has been walked so far: if two deleted entries name the same first
    // cluster and the visitor descends into the first, the second is reported as kLost.
    report.recovery.first_cluster = deleted.entry.first_cluster;
    report.recovery.state =
        HoldsDeletedDirectory(volume_, use_, walked_, deleted.entry.first_cluster)
            ? DeletedState::kWhole
            : DeletedState::kLost;
    visitor_.Directory(report, *this);
  } else {
    report.recovery = PlanRecovery(volume_, use_, deleted.entry.first_cluster, deleted.entry.size);
    visitor_.File(report, *this);
  }
}

bool WalkDeletedEntries(ByteSource& image, const BootParamBlock& params, const NameRules& names,
                        DeletedVisitor& visitor, const EntryFilter* filter) {
  const std::optional<FatVolume> volume = FatVolume::Open(image, params);
  if (!volume) return false;
  // The walk is a temporary and the volume a local, so a visitor must not keep the DeletedWalk it
  // is given beyond its callbacks.
  DeletedWalk(*volume, names, filter, visitor).WalkRoot();
  return true;
}

std::vector<DeletedReport> FindDeleted(const FatVolume& volume, const NameRules& names,
                                       const EntryFilter* filter) {
  Collector collector;
  DeletedWalk(volume, names, filter, collector).WalkRoot();
  // A member of a local object is not moved on return by itself; without std::move the whole list
  // would be copied.
  return std::move(collector.reports);
}

}  // namespace kestra
