// The one walk over the directory tree of a plain image, in pre-order: the
// listing, the test and the extraction are visitors of it. The walk decodes
// each directory, builds each entry's path inside the image ("/" between
// levels), asks the filter, and hands every entry it takes to the visitor;
// the visitor decides whether a directory is entered.
#pragma once

#include <cstdint>
#include <string>

#include "disk/walk_events.h"
#include "fat/dir_entry.h"
#include "fat/directory_chain.h"
#include "fat/fat_volume.h"
#include "fat/image_reader.h"

namespace kestra {

class TreeWalk;

class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  virtual void File(const EntryReport& file, TreeWalk& walk) = 0;
  // A directory: walk.Descend(directory) walks what it holds.
  virtual void Directory(const EntryReport& directory, TreeWalk& walk) = 0;
};

class TreeWalk {
 public:
  TreeWalk(const FatVolume& volume, const NameRules& names, const EntryFilter* filter,
           TreeVisitor& visitor)
      : volume_(volume), names_(names), filter_(filter), visitor_(visitor) {}

  // Walks the root directory.
  void WalkRoot();
  // Walks the entries of directory, one level deeper: each cluster of its
  // chain is read once per image. False when the chain was damaged (it ran
  // into a cluster read before, grew longer than the disk or ran past the
  // image's end); what came before was walked.
  bool Descend(const EntryReport& directory);
  // The walk is as deep as it may go: a directory here is not entered.
  bool AtMaxDepth() const { return depth_ == kMaxDirectoryDepth; }
  // The directory's first cluster was read as a directory before: it
  // points back at one on the way, or at one already walked.
  bool WasWalked(const EntryReport& directory) const {
    return kestra::WasWalked(walked_, directory.first_cluster);
  }
  const FatVolume& Volume() const { return volume_; }
  const NameRules& Names() const { return names_; }

 private:
  void WalkBuffer(std::span<const std::uint8_t> buffer, const std::string& prefix);
  void WalkChain(DirectoryChain& chain, const std::string& prefix);
  void Take(DirEntry&& entry, const std::string& prefix);

  const FatVolume& volume_;
  NameRules names_;
  const EntryFilter* filter_;
  TreeVisitor& visitor_;
  WalkedClusters walked_;
  // Subdirectories entered on the way down to the current one.
  int depth_ = 0;
  // The current directory's path by the 8.3 names of its levels, with a "/"
  // after it; empty in the root.
  std::string alias_prefix_;
};

}  // namespace kestra
