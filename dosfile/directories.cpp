#include "dosfile/directories.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "disk/attributes.h"
#include "dosfile/host_attributes.h"
#include "dosfile/host_path.h"

namespace kestra {

namespace {

// Where a path leads; ENOENT when it cannot be parsed or a directory on the
// way is missing.
Result<HostPath> Resolve(const ShortString& path) {
  HostPath entry;
  if (!ResolveDosPath(path.view(), entry)) return Failure{ENOENT};
  return entry;
}

// The existing entry a path names, with what stat (following links) says of it.
// Only regular files and directories count as existing.
struct Existing {
  HostPath entry;
  struct stat st;
};

Result<Existing> ExistingEntry(const ShortString& path) {
  auto entry = Resolve(path);
  if (!entry) return entry.failure();
  if (!entry->exists) return Failure{ENOENT};
  Existing found{*entry, {}};
  if (stat(found.entry.Full().c_str(), &found.st) != 0) return LastFailure();
  if (!S_ISREG(found.st.st_mode) && !S_ISDIR(found.st.st_mode)) return Failure{ENOENT};
  return found;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Status SetFileAttributes(const std::string& path, const struct stat& st, std::uint16_t attributes) {
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted =
      (attributes & kAttrReadOnly) != 0 ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
  // A user xattr can only be written while the owner may write the file.
  const mode_t writable = mode | S_IWUSR;
  if (mode != writable && chmod(path.c_str(), writable) != 0) return LastFailure();
  const bool stored = WriteStoredAttributes(path, StoredAttributeBits(false, attributes));
  const int stored_error = errno;
  // A file just extracted mostly has the mode it is to keep.
  if (wanted != writable && chmod(path.c_str(), wanted) != 0) return LastFailure();
  if (!stored) return Failure{stored_error};
  return Ok();
}

// The full path "C:\..." of an entry.
Result<ShortString> FullPathText(const HostPath& entry) {
  char* real = realpath(entry.dir.c_str(), nullptr);
  if (real == nullptr) return LastFailure();
  std::string absolute = real;
  std::free(real);
  if (!entry.name.empty()) absolute = JoinHostPath(absolute, entry.name);
  std::string directory;
  if (!HostToDosDirectory(absolute, directory)) return Failure{ENAMETOOLONG};
  const std::string text = "C:\\" + directory;
  if (text.size() > ShortString::kMaxLength) return Failure{ENAMETOOLONG};
  return ShortString(text);
}

}  // namespace

void DosfSelectDrive(char) {
  // C: is the only drive and always current; DOS ignores a missing one too.
}

char DosfCurrentDrive() {
  return 'C';
}

Status DosfMkDir(const ShortString& path) {
  auto entry = Resolve(path);
  if (!entry) return entry.failure();
  if (entry->exists) return Failure{EEXIST};
  return StatusOf(mkdir(entry->Full().c_str(), 0777));
}

Status DosfRmDir(const ShortString& path) {
  auto entry = Resolve(path);
  if (!entry) return entry.failure();
  if (!entry->exists) return Failure{ENOENT};
  if (entry->name.empty()) return Failure{EBUSY};  // the current directory, the root, ".."
  struct stat st;
  if (lstat(entry->Full().c_str(), &st) != 0) return LastFailure();
  if (!S_ISDIR(st.st_mode)) return Failure{ENOTDIR};
  return StatusOf(rmdir(entry->Full().c_str()));
}

Status DosfChDir(const ShortString& path) {
  auto found = ExistingEntry(path);
  if (!found) return found.failure();
  if (!S_ISDIR(found->st.st_mode)) return Failure{ENOTDIR};
  return StatusOf(chdir(found->entry.Full().c_str()));
}

Status DosfDelete(const ShortString& path) {
  auto found = ExistingEntry(path);
  if (!found) return found.failure();
  if (!S_ISREG(found->st.st_mode)) return Failure{EISDIR};
  if (IsReadOnlyFile(found->st)) return Failure{EACCES};
  return StatusOf(unlink(found->entry.Full().c_str()));
}

Result<std::uint16_t> DosfGetAttr(const ShortString& path) {
  auto found = ExistingEntry(path);
  if (!found) return found.failure();
  return HostAttributes(found->entry.Full(), found->st);
}

Status DosfSetAttr(const ShortString& path, std::uint16_t attributes) {
  // DOS refuses to set the volume and directory bits this way.
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) return Failure{EINVAL};
  auto found = ExistingEntry(path);
  if (!found) return found.failure();
  if (S_ISDIR(found->st.st_mode)) {
    if (!WriteStoredAttributes(found->entry.Full(), StoredAttributeBits(true, attributes))) {
      return LastFailure();
    }
    return Ok();
  }
  return SetFileAttributes(found->entry.Full(), found->st, attributes);
}

Result<ShortString> DosfGetCurDir(std::uint8_t drive) {
  if (drive != 0 && drive != 3) return Failure{ENODEV};
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return LastFailure();
  const std::string absolute = cwd;
  std::free(cwd);
  std::string text;
  if (!HostToDosDirectory(absolute, text)) return Failure{ENAMETOOLONG};
  return ShortString(text);
}

Status DosfRename(const ShortString& old_path, const ShortString& new_path) {
  auto from = ExistingEntry(old_path);
  if (!from) return from.failure();
  if (from->entry.name.empty()) return Failure{EBUSY};
  if (IsReadOnlyFile(from->st)) return Failure{EACCES};
  auto to = Resolve(new_path);
  if (!to) return to.failure();
  if (to->name.empty()) return Failure{EEXIST};
  const std::string source = from->entry.Full();
  if (to->exists) {
    // Only the entry itself may stand in the way: a change of case.
    struct stat a, b;
    if (to->name == to->given || lstat(source.c_str(), &a) != 0 ||
        lstat(to->Full().c_str(), &b) != 0 || !SameInode(a, b)) {
      return Failure{EEXIST};
    }
  }
  const std::string target = JoinHostPath(to->dir, to->given);
  int rc = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) rc = rename(source.c_str(), target.c_str());
  return StatusOf(rc);
}

Result<ShortString> DosfFullPath(const ShortString& path) {
  auto entry = Resolve(path);
  if (!entry) return entry.failure();
  return FullPathText(*entry);
}

// The host knows no 8.3 aliases: both forms are the full path.
Result<ShortString> DosfShortPath(const ShortString& path) {
  return DosfFullPath(path);
}

Result<ShortString> DosfLongPath(const ShortString& path) {
  return DosfFullPath(path);
}

}  // namespace kestra
