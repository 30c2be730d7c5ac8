// The walk over what a volume holds of deleted files and directories, in
// pre-order: the deleted entries of every live directory, and what each
// deleted directory held, below it. Deleting a directory leaves its size 0
// and its chain zeroed, so it is read from its first cluster and on through
// the clusters that follow it while those are free and hold directory
// entries. Every cluster is read as a directory at most once, live and
// deleted ones together, no deeper than the live walks go; what live data
// holds is never taken as a deleted file's.
#pragma once

#include <cstdint>
#include <vector>

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/walk_events.h"
#include "fat/chain_copy.h"
#include "fat/deleted_entries.h"
#include "fat/directory_chain.h"
#include "fat/fat_volume.h"
#include "fat/image_reader.h"
#include "fat/recovery.h"

namespace kestra {

// One deleted file or directory as the walk reports it.
struct DeletedReport {
  // As a live entry's report: the names (DeletedEntry says what came back),
  // the path inside the image ("/" between levels), the stored fields.
  EntryReport entry;
  NameSource name_source = NameSource::kUnknown;
  bool short_name_whole = false;  // the 8.3 name's first character is its own
  // Files: where the bytes are. Directories: kWhole where the first cluster
  // still holds the directory (free, its "." entry naming it), so that
  // Descend can walk it; kLost otherwise.
  Recovery recovery;
  // It stands in a deleted directory, not in a live one.
  bool in_deleted_directory = false;
  // Where its short entry stands in the image.
  std::uint64_t entry_offset = 0;

  friend bool operator==(const DeletedReport&, const DeletedReport&) = default;
};

// What the reports say of it: its state and where its name came from, in
// words.
DeletedListing DeletedListingOf(const DeletedReport& report);

// One directory on the way from the root to the one whose entries are
// being reported.
struct PathStep {
  EntryReport directory;
  bool deleted = false;
};

class DeletedWalk;

class DeletedVisitor {
 public:
  virtual ~DeletedVisitor() = default;
  virtual void File(const DeletedReport& file, DeletedWalk& walk) = 0;
  // A deleted directory: walk.Descend(directory) walks what it held.
  virtual void Directory(const DeletedReport& directory, DeletedWalk& walk) = 0;
};

class DeletedWalk {
 public:
  // Looks at the live tree once first (ClusterUse); filter (--include)
  // decides as in the live walks which entries are taken and which live
  // directories are entered.
  DeletedWalk(const FatVolume& volume, const NameRules& names, const EntryFilter* filter,
              DeletedVisitor& visitor);

  // Walks the root directory and every live directory below it.
  void WalkRoot();
  // Walks what the deleted directory held, one level deeper. False when it
  // is not walked: lost, already read as a directory, or the walk is as
  // deep as it may go.
  bool Descend(const DeletedReport& directory);
  // The directories (live or deleted) down to the one being walked; empty
  // in the root.
  const std::vector<PathStep>& Path() const { return path_; }

  // The clusters a deleted file's bytes are taken from, in order.
  std::vector<std::uint16_t> Clusters(const DeletedReport& file) const {
    return RecoveryClusters(volume_, use_, file.recovery);
  }
  // Copies the first bytes of a deleted file into sink:
  // file.recovery.trusted_bytes for what is sure, reachable_bytes for as far
  // as the rule goes (see CopyRecovered).
  CopyResult Copy(const DeletedReport& file, std::uint32_t bytes, ChainSink& sink,
                  Progress& progress, ChainBuffers& buffers) const {
    return CopyRecovered(volume_, use_, file.recovery, bytes, sink, progress, buffers);
  }

  const FatVolume& Volume() const { return volume_; }
  const ClusterUse& Use() const { return use_; }

 private:
  // Where the directory being walked lies: its clusters in order, none for
  // the root directory.
  using ClusterList = std::vector<std::uint16_t>;
  void WalkLive(std::span<const std::uint8_t> buffer, const std::string& prefix,
                const ClusterList& clusters);
  void Report(const DeletedEntry& deleted, const std::string& prefix, const ClusterList& clusters,
              bool in_deleted);
  std::uint64_t EntryOffset(const ClusterList& clusters, std::uint32_t index) const;
  bool EnterLive(const EntryReport& directory);

  const FatVolume& volume_;
  DeletedNameDecoder names_;
  const EntryFilter* filter_;
  DeletedVisitor& visitor_;
  ClusterUse use_;
  WalkedClusters walked_;
  std::vector<PathStep> path_;
};

// The walk over a plain image as ListImage takes it: opens the volume and
// walks from the root. False when the layout is impossible (nothing is
// walked; the live walk reports that).
bool WalkDeletedEntries(ByteSource& image, const BootParamBlock& params, const NameRules& names,
                        DeletedVisitor& visitor, const EntryFilter* filter = nullptr);

// Every deleted entry the walk finds, in its order, deleted directories
// walked where they can be: for a listing. At most one report per 32 bytes
// of directory the image holds.
std::vector<DeletedReport> FindDeleted(const FatVolume& volume, const NameRules& names,
                                       const EntryFilter* filter = nullptr);

// Reads the deleted directory that starts at first into buffer, followed by
// 32 zero bytes (the end entry): its first cluster where it is free, not
// read as a directory before and its "." entry names it, then each next
// cluster while it is free, not read before, the one before it had no end
// entry, and its every entry could be a directory entry. Marks what it
// reads in walked. Returns how many clusters it read, from first on; 0
// (buffer empty) when the first cluster does not hold the directory.
std::uint32_t ReadDeletedDirectory(const FatVolume& volume, const ClusterUse& use,
                                   std::uint16_t first, WalkedClusters& walked,
                                   std::vector<std::uint8_t>& buffer);

}  // namespace kestra
