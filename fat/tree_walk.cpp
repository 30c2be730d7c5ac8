#include "fat/tree_walk.h"

#include <vector>

#include "disk/attributes.h"

namespace kestra {

void TreeWalk::WalkRoot() {
  WalkBuffer(volume_.RootDirectory(), std::string());
}

bool TreeWalk::Descend(const EntryReport& directory) {
  std::vector<std::uint8_t> buffer;
  const bool whole = ReadDirectoryChain(volume_, directory.first_cluster, walked_, buffer);
  ++depth_;
  WalkBuffer(buffer, directory.image_path + "/");
  --depth_;
  return whole;
}

// prefix is the path inside the image of the directory being walked, with
// a "/" after it; empty in the root.
void TreeWalk::WalkBuffer(std::span<const std::uint8_t> buffer, const std::string& prefix) {
  WalkDirectoryBuffer(buffer, names_, [&](const DirEntry& entry) {
    std::string path = prefix + entry.name;
    const bool directory = (entry.attributes & kAttrDirectory) != 0;
    if (filter_ != nullptr && !filter_->Takes(path, directory)) return;
    const EntryReport report = ReportOf(entry, std::move(path));
    if (directory) {
      visitor_.Directory(report, *this);
    } else {
      visitor_.File(report, *this);
    }
  });
}

}  // namespace kestra
