/*
 * Records a tree as a sorted map from relative path to what lstat and the file's bytes say, then
 * compares two such maps. TreeChanges looks the paths of one map up in the other and writes one
 * line per difference: a word, a space, the path. ChangesOutside cuts the path back out of those
 * lines, so the two must agree on that shape.
 */
#include "tests/program/tree_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kestra {

namespace fs = std::filesystem;

namespace {

TreeEntry Describe(const fs::path& path) {
  TreeEntry entry;
  struct stat info {};
  // lstat describes a link itself, where stat would describe its target. On failure the entry
  // keeps kind '?' and zeros, and the path is still listed.
  if (lstat(path.c_str(), &info) != 0) return entry;
  // Permission, set-ID and sticky bits; the file type goes into kind.
  entry.mode = info.st_mode & 07777;
  entry.mtime_ns = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
  entry.inode = info.st_ino;
  if (S_ISREG(info.st_mode)) {
    entry.kind = 'f';
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    entry.content = bytes.str();
  } else if (S_ISDIR(info.st_mode)) {
    entry.kind = 'd';
  } else if (S_ISLNK(info.st_mode)) {
    entry.kind = 'l';
    std::error_code ignored;
    entry.content = fs::read_symlink(path, ignored).string();
  }
  return entry;
}

bool Same(const TreeEntry& a, const TreeEntry& b) {
  // A directory's time moves whenever an entry inside it comes or goes; what
  // came or went is reported by its own path.
  const bool times = a.kind == 'd' || a.mtime_ns == b.mtime_ns;
  // The inode tells a file replaced by an identical copy from one left alone.
  return a.kind == b.kind && a.mode == b.mode && a.inode == b.inode && a.content == b.content &&
         times;
}

}  // namespace

TreeSnapshot SnapshotTree(const fs::path& root) {
  TreeSnapshot snapshot;
  std::error_code error;
  // A root that cannot be opened gives an empty snapshot, not an exception.
  for (auto it = fs::recursive_directory_iterator(root, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // Lexically: fs::relative would resolve a link to where it points.
    snapshot[it->path().lexically_relative(root).string()] = Describe(it->path());
  }
  return snapshot;
}

std::vector<std::string> TreeChanges(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::vector<std::string> changes;
  for (const auto& [path, entry] : before) {
    const auto now = after.find(path);
    if (now == after.end()) {
      changes.push_back("removed " + path);
    } else if (!Same(entry, now->second)) {
      changes.push_back("changed " + path);
    }
  }
  // Additions follow all removals and changes; each group is in path order.
  for (const auto& [path, entry] : after) {
    if (before.count(path) == 0) changes.push_back("added " + path);
  }
  return changes;
}

std::vector<std::string> ChangesOutside(const std::vector<std::string>& changes,
                                        const std::vector<std::string>& prefixes) {
  std::vector<std::string> outside;
  for (const std::string& change : changes) {
    // Only the first space ends the word: "added A B.TXT" gives "A B.TXT".
    const std::string path = change.substr(change.find(' ') + 1);
    bool inside = false;
    for (const std::string& prefix : prefixes) {
      // Drops the last character unseen, so a prefix must end in "/". "OUT/" then matches "OUT"
      // and "OUT/A", but not "OUTER/A".
      const std::string bare = prefix.substr(0, prefix.size() - 1);
      if (path == bare || path.rfind(prefix, 0) == 0) inside = true;
    }
    if (!inside) outside.push_back(change);
  }
  return outside;
}

}  // namespace kestra
