#include "fat/tree_walk.h"

#include <algorithm>
#include <vector>

#include "disk/attributes.h"

namespace kestra {

void TreeWalk::WalkRoot() {
  WalkBuffer(volume_.RootDirectory(), std::string());
}

bool TreeWalk::Descend(const EntryReport& directory) {
  DirectoryChain chain(volume_, directory.first_cluster, walked_);
  ++depth_;
  const std::size_t alias_length = alias_prefix_.size();
  alias_prefix_ += directory.short_name + "/";
  WalkChain(chain, directory.image_path + "/");
  alias_prefix_.resize(alias_length);
  --depth_;
  return chain.Whole();
}

namespace {

// True when an end entry stands among the whole entries of window from index
// on: the directory ends there, whatever follows in its chain.
bool EndEntryFrom(std::span<const std::uint8_t> window, std::size_t index) {
  for (std::size_t at = index * kDirEntryBytes; at + kDirEntryBytes <= window.size();
       at += kDirEntryBytes) {
    if (window[at] == 0) return true;
  }
  return false;
}

}  // namespace

// The directory a window at a time: where an entry (a long-name set with
// its short entry) runs past the window's end, the window keeps it and the
// chain's next bytes join it, so every entry decodes as it would from the
// whole directory in one piece.
void TreeWalk::WalkChain(DirectoryChain& chain, const std::string& prefix) {
  std::vector<std::uint8_t> window;
  std::size_t index = 0;
  bool more = chain.ReadMore(window);
  // Leading "." entries, before any other.
  for (;;) {
    while ((index + 1) * kDirEntryBytes <= window.size() && window[index * kDirEntryBytes] == '.') {
      ++index;
    }
    if ((index + 1) * kDirEntryBytes <= window.size() || !more) break;
    more = chain.ReadMore(window);
  }
  for (;;) {
    DirEntry entry;
    if (DecodeEntry(window, index, names_, entry)) {
      if (!IsSkippedEntry(window, index, entry)) Take(std::move(entry), prefix);
      ++index;
      continue;
    }
    if (EndEntryFrom(window, index) || !more) return;
    window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                      index * kDirEntryBytes, window.size())));
    index = 0;
    more = chain.ReadMore(window);
    if (!more) return;
  }
}

void TreeWalk::Take(DirEntry&& entry, const std::string& prefix) {
  std::string path = prefix + entry.name;
  const bool directory = (entry.attributes & kAttrDirectory) != 0;
  if (filter_ != nullptr && !filter_->Takes(path, alias_prefix_ + entry.short_name, directory)) {
    return;
  }
  const EntryReport report = ReportOf(std::move(entry), std::move(path));
  if (directory) {
    visitor_.Directory(report, *this);
  } else {
    visitor_.File(report, *this);
  }
}

// prefix is the path inside the image of the directory being walked, with
// a "/" after it; empty in the root.
void TreeWalk::WalkBuffer(std::span<const std::uint8_t> buffer, const std::string& prefix) {
  WalkDirectoryBuffer(buffer, names_, [&](DirEntry& entry) { Take(std::move(entry), prefix); });
}

}  // namespace kestra
