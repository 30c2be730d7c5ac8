/*
 * Works on one host directory through its open descriptor, so entries are made, found and removed
 * relative to it by a single name. HostComponent first checks the name; the methods that create,
 * remove or find then ask FindEntry, which ignores ASCII case and returns the spelling on disk,
 * and they go on with that spelling. Behind FindEntry stands an index of folded names, read from
 * the directory when first needed, kept up by AddName and RemoveName, guarded by its mutex and
 * passed on by Reopen. A moved-from object has descriptor -1, which is checked before the index is
 * touched.
 */
#include "write/host_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "disk/attributes.h"
#include "disk/dos_time.h"
#include "host/codepage.h"
#include "text/ascii.h"
#include "text/string_helpers.h"
#include "write/host_attributes.h"

namespace kestra {

// What FindEntry found: name is the spelling on disk, which may differ in case from the one asked
// for, and st describes the entry itself, so a link shows as a link and not as its target.
struct HostDir::Entry {
  std::string name;
  struct stat st;
};

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool HasAsciiLetter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), IsAsciiLetter);
}

// Whether name is exactly one plain host component: not "", "." or "..",
// no "/" and no zero byte.
bool HostComponent(std::string_view name, std::string& host_name) {
  // The view is given its length of 2 because the literal holds a zero byte, at which a plain C
  // string would end. Without that test "a\0b" would pass here and reach the system calls, through
  // c_str, as "a".
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return false;
  }
  host_name = name;
  return true;
}

// Whether the regular file name could be opened for writing; never blocks
// and changes nothing.
Status ProbeWritable(int dir_fd, const std::string& name) {
  // Replacing a file by name asks only for rights on the directory, so the file's own rights are
  // tested by opening it. Without O_CREAT and O_TRUNC the open neither makes nor empties anything.
  const int fd =
      openat(dir_fd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return LastFailure();
  close(fd);
  return Ok();
}

}  // namespace

// Host names are UTF-8, where no byte of a multi-byte character is an ASCII
// letter, so folding byte by byte folds exactly the ASCII letters. A host
// name has at most NAME_MAX (255) bytes: it fits a short string.
std::string FoldedHostName(const std::string& host_name) {
  return UpperCaseAscii(ShortString(host_name)).str();
}

// The source is left with descriptor -1, so its destructor closes nothing and the directory keeps
// a single owner.
HostDir::HostDir(HostDir&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      made_here_(std::exchange(other.made_here_, false)),
      index_(std::move(other.index_)),
      name_max_(std::exchange(other.name_max_, 0)),
      identity_(std::exchange(other.identity_, std::nullopt)) {}

HostDir& HostDir::operator=(HostDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    made_here_ = std::exchange(other.made_here_, false);
    index_ = std::move(other.index_);
    name_max_ = std::exchange(other.name_max_, 0);
    identity_ = std::exchange(other.identity_, std::nullopt);
  }
  return *this;
}

HostDir::~HostDir() {
  if (fd_ >= 0) close(fd_);
}

namespace {

// Walks host_path one component at a time from "/" or the current directory,
// making the missing ones when make is set; links are followed.
Result<int> WalkHostPath(const std::string& host_path, bool make) {
  // An empty path is an error here, not the current directory. For "a//b/./c" the loop steps
  // through a, b and c, as empty and "." components are skipped; ".." is passed to the system like
  // a name.
  if (host_path.empty()) return Failure{ENOENT};
  int fd = open(host_path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastFailure();
  std::size_t start = 0;
  while (start < host_path.size()) {
    std::size_t end = host_path.find('/', start);
    if (end == std::string::npos) end = host_path.size();
    const std::string component = host_path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    // EEXIST is accepted whatever stands there; if it is not a directory, the openat below fails
    // because of O_DIRECTORY.
    if (make && mkdirat(fd, component.c_str(), 0777) != 0 && errno != EEXIST) {
      const Failure failure = LastFailure();
      close(fd);
      return failure;
    }
    const int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Taken before close, which may change errno; it has a meaning only when next is negative.
    const Failure failure = LastFailure();
    close(fd);
    if (next < 0) return failure;
    fd = next;
  }
  return fd;
}

}  // namespace

Result<HostDir> HostDir::OpenHostPath(const std::string& host_path) {
  const Result<int> fd = WalkHostPath(host_path, false);
  if (!fd) return fd.failure();
  return HostDir(*fd, false);
}

Result<HostDir> HostDir::MakeHostPath(const std::string& host_path) {
  const Result<int> fd = WalkHostPath(host_path, true);
  if (!fd) return fd.failure();
  // The walk does not tell whether the last directory was new, so it counts as not made here and
  // FindEntry will ask the file system about names it does not know.
  return HostDir(*fd, false);
}

Result<HostDir> HostDir::Reopen() const {
  if (fd_ < 0) return Failure{EBADF};
  const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastFailure();
  // The new object works with the same index and mutex, so a name added through one is known to
  // the other.
  return HostDir(fd, false, index_);
}

Result<HostDir> HostDir::MakeSubdir(std::string_view name) {
  std::string host_name;
  if (fd_ < 0) return Failure{EBADF};
  if (!HostComponent(name, host_name)) return Failure{EINVAL};
  Entry entry;
  // A directory already there under another case is used as it is: asked for "DOCS" where "Docs"
  // stands, this opens "Docs".
  if (FindEntry(host_name, entry)) {
    if (S_ISDIR(entry.st.st_mode)) {
      const int fd = openat(fd_, entry.name.c_str(), kDirectoryFlags);
      if (fd < 0) return LastFailure();
      return HostDir(fd, false);
    }
    if (!S_ISLNK(entry.st.st_mode)) return Failure{ENOTDIR};
    // A link is removed and not followed, so what goes below this directory cannot land where the
    // link points. The new directory then takes the link's spelling.
    if (unlinkat(fd_, entry.name.c_str(), 0) != 0) return LastFailure();
    host_name = entry.name;
  }
  if (mkdirat(fd_, host_name.c_str(), 0777) != 0) return LastFailure();
  {
    // The link that stood there went, and the directory took its name.
    const std::lock_guard<std::mutex> lock(index_->mutex);
    AddName(host_name);
  }
  const int fd = openat(fd_, host_name.c_str(), kDirectoryFlags);
  if (fd < 0) return LastFailure();
  // Marked as made here, which lets FindEntry answer for unknown names from the index alone.
  return HostDir(fd, true);
}

Result<HostDir> HostDir::OpenSubdir(std::string_view name) const {
  std::string host_name;
  if (fd_ < 0) return Failure{EBADF};
  if (!HostComponent(name, host_name)) return Failure{EINVAL};
  // The name is taken exactly as given: no index, no folding of case, and O_NOFOLLOW refuses a
  // link.
  const int fd = openat(fd_, host_name.c_str(), kDirectoryFlags);
  if (fd < 0) return LastFailure();
  return HostDir(fd, false);
}

Result<FileHandle> HostDir::OpenForReading(std::string_view name) const {
  std::string host_name;
  if (fd_ < 0) return Failure{EBADF};
  if (!HostComponent(name, host_name)) return Failure{EINVAL};
  return OpenFileAt(fd_, host_name);
}

Result<HostFile> HostDir::CreateFile(std::string_view name, ReadOnlyFiles read_only) {
  std::string host_name;
  if (fd_ < 0) return Failure{EBADF};
  if (!HostComponent(name, host_name)) return Failure{EINVAL};
  Entry entry;
  mode_t permission = 0;
  bool taken = false;
  if (FindEntry(host_name, entry)) {
    const mode_t type = entry.st.st_mode & S_IFMT;
    if (type == S_IFDIR) return Failure{EISDIR};
    if (type != S_IFLNK && type != S_IFREG) return Failure{EEXIST};
    const bool locked = IsReadOnlyFile(entry.st);
    // A read-only file is refused before anything is made, so the refusal leaves the directory as
    // it was.
    if (locked && read_only == ReadOnlyFiles::kRefused) return Failure{EACCES};
    if (type == S_IFREG) {
      // Only a file that could have been emptied in place is replaced (not a
      // running program, not another user's file), and it keeps its
      // permissions, as emptying it kept them; one replaced although
      // read-only gets its write permission from the image's attributes.
      if (!locked) {
        const Status writable = ProbeWritable(fd_, entry.name);
        if (!writable) return writable.failure();
      }
      // The owner's write bit is added so that a replaced read-only file starts out writable: 0444
      // becomes 0644, while 0755 stays 0755. For a new name or a link, permission stays 0 and the
      // fchmod below is skipped.
      permission = (entry.st.st_mode & 0777) | S_IWUSR;
    }
    taken = true;
    host_name = entry.name;
  }
  Result<NewFile> made = NewFile::Make(fd_, 0666, false);
  if (!made) return made.failure();
  if (permission != 0 && fchmod(made->Fd(), permission) != 0) return LastFailure();
  if (!WriteStoredAttributes(made->Fd(), StoredAttributeBits(false, kAttrArchive))) {
    return LastFailure();
  }
  {
    // FindEntry has locked and released the mutex by itself, so it is taken only now. Should the
    // file never come to stand under this name, the entry does no harm: FindEntry still checks
    // with fstatat.
    const std::lock_guard<std::mutex> lock(index_->mutex);
    AddName(host_name);
  }
  return HostFile(std::move(*made), host_name, taken);
}

Status HostDir::RemoveFile(std::string_view name) {
  std::string host_name;
  if (fd_ < 0) return Failure{EBADF};
  if (!HostComponent(name, host_name)) return Failure{EINVAL};
  Entry entry;
  if (!FindEntry(host_name, entry)) return Failure{ENOENT};
  // Links are not removed here either; they get the same answer as a directory.
  if ((entry.st.st_mode & S_IFMT) != S_IFREG) return Failure{EISDIR};
  if (unlinkat(fd_, entry.name.c_str(), 0) != 0) return LastFailure();
  const std::lock_guard<std::mutex> lock(index_->mutex);
  RemoveName(entry.name);
  return Ok();
}

Status HostDir::SetWriteTime(std::uint32_t write_stamp) {
  if (fd_ < 0) return Failure{EBADF};
  // UTIME_OMIT leaves the access time as it is. Making or removing an entry moves the write time
  // again, so this belongs after the last such change.
  const timespec times[2] = {{0, UTIME_OMIT}, {UnpackDosStamp(write_stamp), 0}};
  return StatusOf(futimens(fd_, times));
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
  // Inode numbers repeat between file systems, so the device is part of the identity.
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FoundEntry> HostDir::FindExisting(std::string_view name) {
  std::string host_name;
  Entry entry;
  if (fd_ < 0 || !HostComponent(name, host_name) || !FindEntry(host_name, entry)) {
    return std::nullopt;
  }
  // Links, devices, pipes and sockets count as not found, although their names are taken.
  if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode)) return std::nullopt;
  return FoundEntry{IdentityOf(entry.st), S_ISDIR(entry.st.st_mode),
                    static_cast<std::uint64_t>(entry.st.st_size), entry.name};
}

std::optional<FileIdentity> HostDir::IdentityOfFile(const HostFile& file) {
  struct stat st;
  if (file.Fd() < 0 || fstat(file.Fd(), &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

std::optional<FileIdentity> HostDir::Identity() const {
  struct stat st;
  // Asked once and kept: the descriptor stays on the same directory even if that is renamed.
  if (!identity_ && fd_ >= 0 && fstat(fd_, &st) == 0) identity_ = IdentityOf(st);
  return identity_;
}

bool HostDir::SameFileContents(std::string_view a, std::string_view b) const {
  const Result<FileHandle> first = OpenForReading(a);
  if (!first) return false;
  const Result<FileHandle> second = OpenForReading(b);
  if (!second) {
    (void)CloseHandle(*first);
    return false;
  }
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  std::vector<char> x(kChunk), y(kChunk);
  bool same = true;
  for (;;) {
    const Result<std::size_t> n = ReadHandle(*first, x.data(), x.size());
    const Result<std::size_t> m = ReadHandle(*second, y.data(), y.size());
    // A read error counts as a difference, so true is returned only after both files were read to
    // their ends with equal bytes. Two empty files are equal.
    if (!n || !m || *n != *m ||
        !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(*n), y.begin())) {
      same = false;
      break;
    }
    if (*n == 0) break;
  }
  (void)CloseHandle(*first);
  (void)CloseHandle(*second);
  return same;
}

std::size_t HostDir::NameMax() const {
  constexpr long kPosixNameMax = 255;
  // Zero means not asked yet. fpathconf gives -1 for an error as well as for no limit, and both
  // become 255.
  if (name_max_ == 0) {
    const long limit = fd_ < 0 ? -1 : fpathconf(fd_, _PC_NAME_MAX);
    name_max_ = static_cast<std::size_t>(limit > 0 ? limit : kPosixNameMax);
  }
  return name_max_;
}

Status HostDir::SetAttributes(std::uint16_t attributes) {
  if (fd_ < 0) return Failure{EBADF};
  // The directory bit is dropped here and put back by StoredAttributeBits, so the stored value is
  // never 0 and the attribute is written, not removed. Hidden alone, 02h, is stored as "0x12".
  attributes &= static_cast<std::uint16_t>(~kAttrDirectory);
  if ((attributes & kAttrVolume) != 0) return Failure{EINVAL};
  if (!WriteStoredAttributes(fd_, StoredAttributeBits(true, attributes))) return LastFailure();
  return Ok();
}

// Locks the mutex itself, so a caller must not hold it. The exact spelling wins; other spellings
// are tried only when it is missing.
bool HostDir::FindEntry(const std::string& host_name, Entry& entry) {
  const std::lock_guard<std::mutex> lock(index_->mutex);
  std::unordered_map<std::string, std::vector<std::string>>& names = index_->names;
  // In a directory made here a name missing from the index is taken as free without a system call.
  // This holds only if whatever creates an entry also calls AddName.
  if (made_here_ && names.find(FoldedHostName(host_name)) == names.end()) return false;
  if (fstatat(fd_, host_name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0) {
    entry.name = host_name;
    return true;
  }
  if (!HasAsciiLetter(host_name)) return false;  // no other spelling can exist
  if (!index_->read && !ReadNames()) return false;
  const auto it = names.find(FoldedHostName(host_name));
  if (it == names.end()) return false;
  // Byte order decides among several spellings; one removed by another
  // program since the names were read is dropped.
  std::vector<std::string> spellings = it->second;
  // With "Readme.txt" and "README.TXT" on disk and "readme.txt" asked for, "README.TXT" is tried
  // first, since "E" sorts before "e".
  std::sort(spellings.begin(), spellings.end());
  for (const std::string& spelling : spellings) {
    if (fstatat(fd_, spelling.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.name = spelling;
      return true;
    }
    // This changes the list in the index, or erases it with its key, which is why the loop runs
    // over a copy.
    RemoveName(spelling);
  }
  return false;
}

// Called with the mutex held. Once fdopendir succeeds the stream owns the descriptor and closedir
// closes it; before that it must be closed by hand.
bool HostDir::ReadNames() {
  // A descriptor of its own, so that reading moves no offset of ours.
  const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return false;
  }
  index_->names.clear();
  // Set before the loop, because AddName ignores names while it is false.
  index_->read = true;
  while (const dirent* found = readdir(stream)) {
    const std::string name = found->d_name;
    if (name != "." && name != "..") AddName(name);
  }
  closedir(stream);
  return true;
}

// The caller holds the mutex. "Readme" and "README" share the key "README" as two spellings; a
// spelling already listed, as when a file is replaced, is not added twice.
void HostDir::AddName(const std::string& host_name) {
  if (!index_->read) return;  // the first read will see it
  std::vector<std::string>& same = index_->names[FoldedHostName(host_name)];
  if (std::find(same.begin(), same.end(), host_name) == same.end()) same.push_back(host_name);
}

void HostDir::RemoveName(const std::string& host_name) {
  std::unordered_map<std::string, std::vector<std::string>>& names = index_->names;
  const auto it = names.find(FoldedHostName(host_name));
  if (it == names.end()) return;
  std::vector<std::string>& same = it->second;
  same.erase(std::remove(same.begin(), same.end(), host_name), same.end());
  // An empty list must not stay, since FindEntry takes the mere presence of a key as a sign that
  // the name may exist.
  if (same.empty()) names.erase(it);
}

Result<std::string> HostDir::ResolvedPath() const {
  if (fd_ < 0) return Failure{EBADF};
  // The kernel's name of the open directory: what getcwd would give inside it.
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd_);
  const ssize_t n = readlink(link.c_str(), target, sizeof target);
  if (n < 0) return LastFailure();
  // readlink cuts a long target without an error, so a full buffer may hold only part of the path
  // and is refused. It adds no zero byte either, hence the length given below.
  if (static_cast<std::size_t>(n) == sizeof target || target[0] != '/') {
    return Failure{ENAMETOOLONG};
  }
  return std::string(target, static_cast<std::size_t>(n));
}

}  // namespace kestra
