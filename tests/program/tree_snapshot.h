// What a directory tree holds, taken before and after a run of the binary,
// so that a test can tell exactly which paths the run added, removed or
// changed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kestra {

struct TreeEntry {
  char kind = '?';  // 'f' regular file, 'd' directory, 'l' symbolic link, '?' other
  mode_t mode = 0;
  std::int64_t mtime_ns = 0;
  ino_t inode = 0;
  std::string content;  // a file's bytes, a link's target
};

// Relative path ("OUT/DOCS/A.TXT") to what stands there; the root itself is
// not in it. Links are recorded, never followed.
using TreeSnapshot = std::map<std::string, TreeEntry>;

TreeSnapshot SnapshotTree(const std::filesystem::path& root);

// The paths that were added, removed or changed in kind, mode, content, time
// or inode, in order, each with a word saying how ("added OUT/X").
std::vector<std::string> TreeChanges(const TreeSnapshot& before, const TreeSnapshot& after);

// The changes left after dropping those to paths under one of the prefixes
// ("OUT/" also covers "OUT" itself).
std::vector<std::string> ChangesOutside(const std::vector<std::string>& changes,
                                        const std::vector<std::string>& prefixes);

}  // namespace kestra
