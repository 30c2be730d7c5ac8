// Directories of the host held open, so that the extraction makes every
// entry relative to its directory and never through a path: a link planted in
// the destination is never followed, and depth is not bounded by PATH_MAX.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/file_handles.h"
#include "text/result.h"
#include "text/short_string.h"
#include "write/host_file.h"

namespace kestra {

// A file or directory of the host, as the host tells them apart.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// A regular file or directory found in a directory.
// A host name with its ASCII letters folded: the form in which a directory's
// names are looked up (FindEntry, MakeSubdir).
std::string FoldedHostName(const std::string& host_name);

struct FoundEntry {
  FileIdentity identity;
  bool directory = false;
  std::uint64_t size = 0;
  std::string name;  // as the directory spells it, host bytes
};

// What one run has written: the files it created and the per-image
// directories it made, by identity. The run hands it to each extraction;
// it is known to this process only, so a file that was there before the
// run, or that another process wrote, is never taken for one of them.
class WrittenFiles {
 public:
  void Add(const FileIdentity& file) {
    Shard& shard = ShardOf(file);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    shard.files.insert(file);
  }
  bool Contains(const FileIdentity& file) const {
    const Shard& shard = ShardOf(file);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.files.count(file) != 0;
  }
  // The names written in each directory, with ASCII letters folded as the
  // look-ups fold them: a name not among them names no file of this run, so
  // most files need no look-up at all. Kept as hashes: a name taken for
  // another only costs the look-up, which the identity then settles.
  void AddName(const FileIdentity& dir, const std::string& folded) {
    Shard& shard = ShardOf(dir);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    shard.names.insert(NameHash(dir, folded));
  }
  bool HasName(const FileIdentity& dir, const std::string& folded) const {
    const Shard& shard = ShardOf(dir);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.names.count(NameHash(dir, folded)) != 0;
  }
  // The last "~N" given to a name in a directory (0 for none), so that the
  // next one of that name starts its search after it.
  unsigned LastNumber(const FileIdentity& dir, const std::string& name) const {
    const Shard& shard = ShardOf(dir);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    const auto found = shard.numbers.find({dir, name});
    return found != shard.numbers.end() ? found->second : 0;
  }
  // Directories this run made: all they hold this run wrote, so what is
  // written in them needs no record of its own.
  void AddMadeDirectory(const FileIdentity& dir) {
    Shard& shard = ShardOf(dir);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    shard.made.insert(dir);
  }
  bool IsMadeDirectory(const FileIdentity& dir) const {
    const Shard& shard = ShardOf(dir);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.made.count(dir) != 0;
  }
  // Names of files this run is making in a directory, which stand there
  // only once they are whole: no other image of the run may take them.
  void Reserve(const FileIdentity& dir, const std::string& folded) {
    Shard& shard = ShardOf(dir);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    shard.reserved.insert(NameHash(dir, folded));
  }
  void Unreserve(const FileIdentity& dir, const std::string& folded) {
    Shard& shard = ShardOf(dir);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    shard.reserved.erase(NameHash(dir, folded));
  }
  bool IsReserved(const FileIdentity& dir, const std::string& folded) const {
    const Shard& shard = ShardOf(dir);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    return shard.reserved.count(NameHash(dir, folded)) != 0;
  }
  void SetLastNumber(const FileIdentity& dir, const std::string& name, unsigned number) {
    Shard& shard = ShardOf(dir);
    const std::lock_guard<std::mutex> lock(shard.mutex);
    shard.numbers[{dir, name}] = number;
  }

 private:
  struct IdentityHash {
    std::size_t operator()(const FileIdentity& id) const {
      return std::hash<std::uint64_t>{}(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
  };
  // Workers handling images at once share the run's ledger; which of them
  // may ask about which names when is the caller's business. Each part has a
  // lock of its own, so that they seldom wait for one another.
  struct Shard {
    mutable std::mutex mutex;
    std::unordered_set<FileIdentity, IdentityHash> files;
    std::unordered_set<std::uint64_t> names;
    std::unordered_set<FileIdentity, IdentityHash> made;
    std::unordered_multiset<std::uint64_t> reserved;
    std::map<std::pair<FileIdentity, std::string>, unsigned> numbers;
  };
  static constexpr std::size_t kShards = 16;

  static std::uint64_t NameHash(const FileIdentity& dir, const std::string& folded) {
    return IdentityHash{}(dir)*31 + std::hash<std::string>{}(folded);
  }
  Shard& ShardOf(const FileIdentity& id) { return shards_[IdentityHash{}(id) % kShards]; }
  const Shard& ShardOf(const FileIdentity& id) const {
    return shards_[IdentityHash{}(id) % kShards];
  }

  std::array<Shard, kShards> shards_;
};

class HostDir {
 public:
  // Directories named by host paths (UTF-8 bytes,
  // "/" between components, relative to the current directory), of any
  // length: each component is opened relative to the one before it, and links
  // are followed, as the user names them. OpenHostPath opens an existing
  // directory; MakeHostPath first makes every missing one, as mkdir -p does.
  static Result<HostDir> OpenHostPath(const std::string& host_path);
  static Result<HostDir> MakeHostPath(const std::string& host_path);

  HostDir(HostDir&& other) noexcept;
  HostDir& operator=(HostDir&& other) noexcept;
  HostDir(const HostDir&) = delete;
  HostDir& operator=(const HostDir&) = delete;
  ~HostDir();

  // Opens the subdirectory called name (one host component), making it
  // first when there is none. An existing directory found under another letter
  // case is used under its own spelling. A symbolic link there (to anything)
  // is removed and a real directory made in its place, under the link's
  // spelling. Any other non-directory there is a failure (ENOTDIR).
  Result<HostDir> MakeSubdir(std::string_view name);
  // Opens the existing subdirectory or regular file called name (one host
  // component, spelled as the directory holds it, as a search
  // reports it) for reading. A subdirectory is never entered through a link.
  Result<HostDir> OpenSubdir(std::string_view name) const;
  Result<FileHandle> OpenForReading(std::string_view name) const;
  // What CreateFile does with a read-only file that stands under the name:
  // the classic command line refuses it, as DOS did; the Linux one replaces
  // it like any other.
  enum class ReadOnlyFiles { kRefused, kReplaced };
  // Begins the file called name, with the archive attribute as DOS gives a
  // file it creates. It has no name until it is closed whole (see NewFile),
  // then it takes the place of what stands there (found case-insensitively,
  // its spelling kept): a symbolic link or a regular file, whose permission
  // bits go to the new file; a hard link to a file elsewhere is never written
  // through. Left alone, as a failure: a read-only file unless read_only says
  // otherwise (EACCES), a file the host would not open for writing (a running
  // program: ETXTBSY; another user's file: EACCES), a directory (EISDIR), a
  // FIFO, socket or device (EEXIST).
  Result<HostFile> CreateFile(std::string_view name,
                              ReadOnlyFiles read_only = ReadOnlyFiles::kRefused);
  // Removes the regular file called name (found as CreateFile finds it),
  // whatever its permissions: the one this run made and could not finish.
  Status RemoveFile(std::string_view name);
  // Sets this directory's modification time from a packed DOS stamp (time
  // low word, date high word, local time); its access time is left alone.
  Status SetWriteTime(std::uint32_t write_stamp);
  // Sets this directory's DOS attributes, in user.DOSATTRIB
  // (directory bit ignored, volume bit refused with EINVAL).
  Status SetAttributes(std::uint16_t attributes);
  int Fd() const { return fd_; }  // -1 for a moved-from or closed object
  // This object made the directory (MakeSubdir found none to merge into).
  bool MadeHere() const { return made_here_; }
  // Another object open on the same directory.
  Result<HostDir> Reopen() const;
  // The regular file or directory called name (one host component,
  // found as CreateFile and MakeSubdir find it); none for anything else.
  std::optional<FoundEntry> FindExisting(std::string_view name);
  // This directory itself (asked once), and a file held open.
  std::optional<FileIdentity> Identity() const;
  static std::optional<FileIdentity> IdentityOfFile(const HostFile& file);
  // Whether the regular files a and b (spelled as the directory holds them)
  // hold the same bytes; false when either cannot be read.
  bool SameFileContents(std::string_view a, std::string_view b) const;
  // The longest name, in UTF-8 bytes, this directory's file system takes.
  std::size_t NameMax() const;
  // The kernel's path of this directory: absolute, links resolved, every
  // name in its host spelling, whole. ENAMETOOLONG past PATH_MAX.
  Result<std::string> ResolvedPath() const;

 private:
  // An existing entry: its spelling in this directory and what lstat says.
  struct Entry;

  // This directory's names by folded form, read on the first look-up that
  // needs another spelling and kept up to date with what is made and
  // removed through any handle that shares it. Others' changes after that
  // read are not seen; a spelling found here is checked before it is used.
  struct NameIndex {
    std::mutex mutex;
    bool read = false;
    std::unordered_map<std::string, std::vector<std::string>> names;
  };

  HostDir(int fd, bool made_here, std::shared_ptr<NameIndex> index = nullptr)
      : fd_(fd),
        made_here_(made_here),
        index_(index ? std::move(index) : std::make_shared<NameIndex>()) {
    if (made_here) index_->read = true;
  }

  // The entry called host_name: the exact name, else the one equal with ASCII
  // letters folded (the first in byte order). False when there is none.
  bool FindEntry(const std::string& host_name, Entry& entry);
  // Each with the index's mutex held.
  bool ReadNames();
  void AddName(const std::string& host_name);
  void RemoveName(const std::string& host_name);

  int fd_ = -1;
  // Made by this object: its names are all in names_, so a name not there is
  // not in the directory, and no look-up on the disk is needed to know it.
  bool made_here_ = false;
  // Shared with the handles Reopen gives, so that a run reads a directory's
  // names once however many images write into it.
  std::shared_ptr<NameIndex> index_;
  // The file system's longest name and the directory's identity, asked once.
  mutable std::size_t name_max_ = 0;
  mutable std::optional<FileIdentity> identity_;
};

}  // namespace kestra
