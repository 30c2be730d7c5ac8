#include "dosfile/file_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "dosfile/attributes.h"
#include "dosfile/dos_time.h"
#include "dosfile/flags.h"
#include "dosfile/host_attributes.h"
#include "dosfile/host_path.h"

namespace kestra {

namespace {

// Largest piece handed to one read(2) or write(2); Linux moves at most about
// 2 GB per call anyway.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

bool AccessFlags(std::uint8_t mode, int& flags) {
  switch (mode & 0x07) {
    case kAccessRead:
      flags = O_RDONLY;
      return true;
    case kAccessWrite:
      flags = O_WRONLY;
      return true;
    case kAccessReadWrite:
      flags = O_RDWR;
      return true;
    default:
      return false;
  }
}

// A handle is the descriptor itself; one beyond 16 bits cannot be handed out.
bool HandOut(int fd, DosHandle& handle) {
  if (fd < 0) return false;
  if (fd > std::numeric_limits<DosHandle>::max()) {
    close(fd);
    return false;
  }
  handle = static_cast<DosHandle>(fd);
  return true;
}

// Checks that the open descriptor is a regular file (writable by DOS's rule
// when asked) and makes it blocking again; closes it otherwise.
int KeepIfRegular(int fd, bool need_writable) {
  struct stat st;
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (need_writable && IsReadOnlyFile(st))) {
    close(fd);
    return -1;
  }
  const int status = fcntl(fd, F_GETFL);
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens an existing regular file. It is checked before the open, so that
// opening never blocks on a FIFO or wakes a device, and again after it.
// A read-only file refuses writing also to root, as DOS does.
int OpenExisting(const std::string& path, int flags, bool need_writable) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  if (need_writable && IsReadOnlyFile(st)) return -1;
  const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return KeepIfRegular(fd, need_writable);
}

// Creates a new file; O_EXCL never follows a symbolic link, not even a
// dangling one. A read-only file is created without write permission; the
// new descriptor may still write, as under DOS.
int CreateNew(const std::string& path, int flags, std::uint8_t attributes) {
  const mode_t permission = (attributes & kAttrReadOnly) != 0 ? 0444 : 0666;
  return open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, permission);
}

// Hidden, system and archive go into the xattr; read-only of an existing
// file becomes its missing write permission.
bool ApplyAttributes(int fd, std::uint8_t attributes) {
  if (attributes == 0) return true;
  const std::uint16_t stored = StoredAttributeBits(false, attributes);
  if (stored != 0 && !WriteStoredAttributes(fd, stored)) return false;
  if ((attributes & kAttrReadOnly) == 0) return true;
  struct stat st;
  return fstat(fd, &st) == 0 && fchmod(fd, (st.st_mode & 07777) & ~0222) == 0;
}

// Opens or creates path as DOS's extended open does.
void OpenOrCreate(const ShortString& path, DosHandle& handle, std::uint8_t mode, bool truncate,
                  bool may_create, std::uint8_t attributes) {
  DosfLastOk = false;
  int flags = 0;
  HostPath target;
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0 || !AccessFlags(mode, flags) ||
      !ResolveDosPath(path.view(), target) || target.name.empty()) {
    return;
  }
  int fd = -1;
  if (target.exists) {
    const bool need_writable = truncate || flags != O_RDONLY;
    fd = OpenExisting(target.Full(), flags | (truncate ? O_TRUNC : 0), need_writable);
    if (fd >= 0 && truncate && !ApplyAttributes(fd, attributes)) {
      close(fd);
      return;
    }
  } else if (may_create) {
    // A create that fails after the file exists takes it back: as under DOS,
    // a failed create leaves nothing behind.
    fd = CreateNew(target.Full(), flags, attributes);
    if (fd < 0) return;
    if (!WriteStoredAttributes(fd, StoredAttributeBits(false, attributes))) {
      close(fd);
      unlink(target.Full().c_str());
      return;
    }
    DosfLastOk = HandOut(fd, handle);
    if (!DosfLastOk) unlink(target.Full().c_str());  // HandOut has closed it
    return;
  }
  DosfLastOk = HandOut(fd, handle);
}

bool SetTimes(DosHandle handle, const timespec& access, const timespec& modification) {
  const timespec times[2] = {access, modification};
  return futimens(handle, times) == 0;
}

timespec Unchanged() {
  return timespec{0, UTIME_OMIT};
}

timespec At(std::uint32_t stamp) {
  return timespec{UnpackDosStamp(stamp), 0};
}

}  // namespace

void DosfOpen(const ShortString& path, DosHandle& handle, std::uint8_t mode, std::uint8_t action) {
  // Low nibble: what to do with an existing file (only 1, open); high nibble:
  // with a missing one (0 fail, 1 create).
  const unsigned if_exists = (action | 1u) & 0x0F;
  const unsigned if_missing = action >> 4;
  if (if_exists != 1 || if_missing > 1) {
    DosfLastOk = false;
    return;
  }
  OpenOrCreate(path, handle, mode, false, if_missing == 1, kAttrArchive);
}

void DosfCreate(const ShortString& path, DosHandle& handle, std::uint8_t mode,
                std::uint8_t attributes) {
  OpenOrCreate(path, handle, mode, true, true, attributes);
}

void DosfRead(DosHandle handle, std::uint32_t& count, void* buffer) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    const std::size_t piece = std::min<std::size_t>(count - done, kMaxPiece);
    const ssize_t n = read(handle, bytes + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) {
      DosfLastOk = false;
      return;
    }
    if (n <= 0) break;  // end of file, or an error after some bytes: a short read
    done += static_cast<std::uint32_t>(n);
  }
  count = done;
  DosfLastOk = true;
}

void DosfWrite(DosHandle handle, std::uint32_t& count, const void* buffer) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    const std::size_t piece = std::min<std::size_t>(count - done, kMaxPiece);
    const ssize_t n = write(handle, bytes + done, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) {
      DosfLastOk = false;
      return;
    }
    if (n <= 0) break;  // a full disk after some bytes: a short write, as DOS reports it
    done += static_cast<std::uint32_t>(n);
  }
  count = done;
  DosfLastOk = true;
}

void DosfSeek(DosHandle handle, std::int32_t& position, std::uint8_t origin) {
  DosfLastOk = false;
  int whence = SEEK_SET;
  switch (origin) {
    case kSeekStart:
      whence = SEEK_SET;
      break;
    case kSeekCurrent:
      whence = SEEK_CUR;
      break;
    case kSeekEnd:
      whence = SEEK_END;
      break;
    default:
      return;
  }
  // From the start the new position is the 32-bit one asked for; only the
  // other origins can go beyond what a position can say.
  if (whence == SEEK_SET) {
    DosfLastOk = lseek(handle, position, SEEK_SET) >= 0;
    return;
  }
  const off_t before = lseek(handle, 0, SEEK_CUR);
  if (before < 0) return;
  const off_t after = lseek(handle, position, whence);
  if (after < 0) return;
  if (after > std::numeric_limits<std::int32_t>::max()) {
    lseek(handle, before, SEEK_SET);  // beyond what a position can say
    return;
  }
  position = static_cast<std::int32_t>(after);
  DosfLastOk = true;
}

void DosfClose(DosHandle handle) {
  // After EINTR Linux has closed the descriptor all the same.
  DosfLastOk = close(handle) == 0 || errno == EINTR;
}

bool DosfNamesOpenFile(const ShortString& path, DosHandle handle) {
  HostPath target;
  struct stat named;
  struct stat open_file;
  return ResolveDosPath(path.view(), target) && target.exists && !target.name.empty() &&
         stat(target.Full().c_str(), &named) == 0 && fstat(handle, &open_file) == 0 &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

void DosfGetFileTime(DosHandle handle, std::uint32_t& stamp) {
  struct stat st;
  DosfLastOk = fstat(handle, &st) == 0;
  if (DosfLastOk) stamp = PackDosStamp(st.st_mtime);
}

void DosfSetFileTime(DosHandle handle, std::uint32_t stamp) {
  // write(2) leaves nothing buffered, so no later write can move the stamp.
  DosfLastOk = SetTimes(handle, Unchanged(), At(stamp));
}

void DosfGetAccessDate(DosHandle handle, std::uint32_t& stamp) {
  struct stat st;
  DosfLastOk = LfnAvailable && fstat(handle, &st) == 0;
  if (DosfLastOk) stamp = PackDosStamp(st.st_atime) & 0xFFFF0000u;
}

void DosfSetAccessDate(DosHandle handle, std::uint32_t stamp) {
  DosfLastOk = LfnAvailable && SetTimes(handle, At(stamp & 0xFFFF0000u), Unchanged());
}

void DosfGetCreationTime(DosHandle handle, std::uint32_t& stamp, std::uint8_t& hundredths) {
  DosfLastOk = false;
  if (!LfnAvailable) return;
  struct statx sx;
  if (statx(handle, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0) return;
  if ((sx.stx_mask & STATX_BTIME) == 0) return;  // this file system keeps no birth time
  const auto seconds = static_cast<std::time_t>(sx.stx_btime.tv_sec);
  stamp = PackDosStamp(seconds);
  hundredths = DosHundredths(seconds, static_cast<long>(sx.stx_btime.tv_nsec));
  DosfLastOk = true;
}

void DosfSetCreationTime(DosHandle, std::uint32_t, std::uint8_t) {
  // Linux offers no way to set a file's birth time.
  DosfLastOk = false;
}

}  // namespace kestra
