#include "dosfile/directories.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dosfile/attributes.h"
#include "dosfile/flags.h"
#include "dosfile/host_attributes.h"
#include "dosfile/host_path.h"

namespace kestra {

namespace {

// The existing entry a path names, with what stat (following links) says of it.
// Only regular files and directories count as existing.
bool ExistingEntry(const ShortString& path, HostPath& entry, struct stat& st) {
  return ResolveDosPath(path.view(), entry) && entry.exists &&
         stat(entry.Full().c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SetFileAttributes(const std::string& path, const struct stat& st, std::uint16_t attributes) {
  const mode_t mode = st.st_mode & 07777;
  const mode_t wanted = (attributes & kAttrReadOnly) != 0 ? (mode & ~0222) : (mode | S_IWUSR);
  // A user xattr can only be written while the owner may write the file.
  const mode_t writable = mode | S_IWUSR;
  if (mode != writable && chmod(path.c_str(), writable) != 0) return false;
  const bool stored = WriteStoredAttributes(path, StoredAttributeBits(false, attributes));
  // A file just extracted mostly has the mode it is to keep.
  return (wanted == writable || chmod(path.c_str(), wanted) == 0) && stored;
}

// The full path "C:\..." of an entry; false when it would not fit.
bool FullPathText(const HostPath& entry, std::string& text) {
  char* real = realpath(entry.dir.c_str(), nullptr);
  if (real == nullptr) return false;
  std::string absolute = real;
  std::free(real);
  if (!entry.name.empty()) absolute = JoinHostPath(absolute, entry.name);
  std::string directory;
  if (!HostToDosDirectory(absolute, directory)) return false;
  text = "C:\\" + directory;
  return text.size() <= ShortString::kMaxLength;
}

}  // namespace

void DosfSelectDrive(char) {
  // C: is the only drive and always current; DOS ignores a missing one too.
}

char DosfCurrentDrive() {
  return 'C';
}

void DosfMkDir(const ShortString& path) {
  HostPath entry;
  DosfLastOk =
      ResolveDosPath(path.view(), entry) && !entry.exists && mkdir(entry.Full().c_str(), 0777) == 0;
}

void DosfRmDir(const ShortString& path) {
  HostPath entry;
  struct stat st;
  DosfLastOk = ResolveDosPath(path.view(), entry) && entry.exists && !entry.name.empty() &&
               lstat(entry.Full().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               rmdir(entry.Full().c_str()) == 0;
}

void DosfChDir(const ShortString& path) {
  HostPath entry;
  struct stat st;
  DosfLastOk =
      ExistingEntry(path, entry, st) && S_ISDIR(st.st_mode) && chdir(entry.Full().c_str()) == 0;
}

void DosfDelete(const ShortString& path) {
  HostPath entry;
  struct stat st;
  DosfLastOk = ExistingEntry(path, entry, st) && S_ISREG(st.st_mode) && !IsReadOnlyFile(st) &&
               unlink(entry.Full().c_str()) == 0;
}

void DosfGetAttr(const ShortString& path, std::uint16_t& attributes) {
  HostPath entry;
  struct stat st;
  DosfLastOk = ExistingEntry(path, entry, st);
  if (DosfLastOk) attributes = HostAttributes(entry.Full(), st);
}

void DosfSetAttr(const ShortString& path, std::uint16_t attributes) {
  HostPath entry;
  struct stat st;
  // DOS refuses to set the volume and directory bits this way.
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0 || !ExistingEntry(path, entry, st)) {
    DosfLastOk = false;
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    DosfLastOk = WriteStoredAttributes(entry.Full(), StoredAttributeBits(true, attributes));
  } else {
    DosfLastOk = SetFileAttributes(entry.Full(), st, attributes);
  }
}

void DosfGetCurDir(std::uint8_t drive, ShortString& path) {
  DosfLastOk = false;
  if (drive != 0 && drive != 3) return;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return;
  const std::string absolute = cwd;
  std::free(cwd);
  std::string text;
  if (!HostToDosDirectory(absolute, text)) return;
  path = ShortString(text);
  DosfLastOk = true;
}

void DosfRename(const ShortString& old_path, const ShortString& new_path) {
  DosfLastOk = false;
  HostPath from, to;
  struct stat from_st;
  if (!ExistingEntry(old_path, from, from_st) || from.name.empty() || IsReadOnlyFile(from_st) ||
      !ResolveDosPath(new_path.view(), to) || to.name.empty()) {
    return;
  }
  if (to.exists) {
    // Only the entry itself may stand in the way: a change of case.
    struct stat a, b;
    if (to.name == to.given || lstat(from.Full().c_str(), &a) != 0 ||
        lstat(to.Full().c_str(), &b) != 0 || !SameInode(a, b)) {
      return;
    }
  }
  const std::string target = JoinHostPath(to.dir, to.given);
  int rc = renameat2(AT_FDCWD, from.Full().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && errno == EINVAL) rc = rename(from.Full().c_str(), target.c_str());
  DosfLastOk = rc == 0;
}

void DosfFullPath(const ShortString& path, ShortString& result) {
  const ShortString input = path;
  result = input;
  HostPath entry;
  std::string text;
  DosfLastOk = ResolveDosPath(input.view(), entry) && FullPathText(entry, text);
  if (DosfLastOk) result = ShortString(text);
}

// The host knows no 8.3 aliases: both forms are the full path.
void DosfShortPath(const ShortString& path, ShortString& result) {
  DosfFullPath(path, result);
}

void DosfLongPath(const ShortString& path, ShortString& result) {
  DosfFullPath(path, result);
}

void DosfMarkCurDir(DirMark& mark) {
  DosfReleaseMark(mark);
  mark.fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DosfLastOk = mark.fd >= 0;
}

void DosfReturnToMark(const DirMark& mark) {
  DosfLastOk = mark.fd >= 0 && fchdir(mark.fd) == 0;
}

void DosfReleaseMark(DirMark& mark) {
  if (mark.fd >= 0) close(mark.fd);
  mark.fd = -1;
}

}  // namespace kestra
