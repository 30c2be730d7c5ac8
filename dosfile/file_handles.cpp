#include "dosfile/file_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "disk/attributes.h"
#include "dosfile/dos_time.h"
#include "dosfile/host_attributes.h"
#include "dosfile/host_path.h"
#include "host/full_io.h"

namespace kestra {

namespace {

Result<int> AccessFlags(std::uint8_t mode) {
  switch (mode & 0x07) {
    case kAccessRead:
      return O_RDONLY;
    case kAccessWrite:
      return O_WRONLY;
    case kAccessReadWrite:
      return O_RDWR;
    default:
      return Failure{EINVAL};
  }
}

// A handle is the descriptor itself; one beyond 16 bits cannot be handed out.
Result<DosHandle> HandOut(int fd) {
  if (fd > std::numeric_limits<DosHandle>::max()) {
    close(fd);
    return Failure{EMFILE};
  }
  return static_cast<DosHandle>(fd);
}

// Why an entry that is no regular file cannot be opened.
Failure NotRegular(const struct stat& st) {
  return Failure{S_ISDIR(st.st_mode) ? EISDIR : ENXIO};
}

// Checks that the open descriptor is a regular file (writable by DOS's rule
// when asked) and makes it blocking again; closes it otherwise.
Result<int> KeepIfRegular(int fd, bool need_writable) {
  if (fd < 0) return LastFailure();
  struct stat st;
  Failure failure{EIO};
  if (fstat(fd, &st) != 0) {
    failure = LastFailure();
  } else if (!S_ISREG(st.st_mode)) {
    failure = NotRegular(st);
  } else if (need_writable && IsReadOnlyFile(st)) {
    failure = Failure{EACCES};
  } else {
    const int status = fcntl(fd, F_GETFL);
    if (status != -1 && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != -1) return fd;
    failure = LastFailure();
  }
  close(fd);
  return failure;
}

// Opens an existing regular file. It is checked before the open, so that
// opening never blocks on a FIFO or wakes a device, and again after it.
// A read-only file refuses writing also to root, as DOS does.
Result<int> OpenExisting(const std::string& path, int flags, bool need_writable) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return LastFailure();
  if (!S_ISREG(st.st_mode)) return NotRegular(st);
  if (need_writable && IsReadOnlyFile(st)) return Failure{EACCES};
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
Status ApplyAttributes(int fd, std::uint8_t attributes) {
  if (attributes == 0) return Ok();
  const std::uint16_t stored = StoredAttributeBits(false, attributes);
  if (stored != 0 && !WriteStoredAttributes(fd, stored)) return LastFailure();
  if ((attributes & kAttrReadOnly) == 0) return Ok();
  struct stat st;
  if (fstat(fd, &st) != 0) return LastFailure();
  return StatusOf(fchmod(fd, (st.st_mode & 07777) & ~static_cast<mode_t>(0222)));
}

// A create that fails after the file exists takes it back: as under DOS, a
// failed create leaves nothing behind.
Result<DosHandle> CreateFile(const std::string& path, int flags, std::uint8_t attributes) {
  const int fd = CreateNew(path, flags, attributes);
  if (fd < 0) return LastFailure();
  if (!WriteStoredAttributes(fd, StoredAttributeBits(false, attributes))) {
    const Failure failure = LastFailure();
    close(fd);
    unlink(path.c_str());
    return failure;
  }
  auto handle = HandOut(fd);
  if (!handle) unlink(path.c_str());  // HandOut has closed it
  return handle;
}

// Opens or creates path as DOS's extended open does.
Result<DosHandle> OpenOrCreate(const ShortString& path, std::uint8_t mode, bool truncate,
                               bool may_create, std::uint8_t attributes) {
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) return Failure{EINVAL};
  const auto flags = AccessFlags(mode);
  if (!flags) return flags.failure();
  HostPath target;
  if (!ResolveDosPath(path.view(), target)) return Failure{ENOENT};
  if (target.name.empty()) return Failure{EISDIR};
  if (!target.exists) {
    if (!may_create) return Failure{ENOENT};
    return CreateFile(target.Full(), *flags, attributes);
  }
  const bool need_writable = truncate || *flags != O_RDONLY;
  const auto fd = OpenExisting(target.Full(), *flags | (truncate ? O_TRUNC : 0), need_writable);
  if (!fd) return fd.failure();
  if (truncate) {
    if (const Status applied = ApplyAttributes(*fd, attributes); !applied) {
      close(*fd);
      return applied.failure();
    }
  }
  return HandOut(*fd);
}

Status SetTimes(DosHandle handle, const timespec& access, const timespec& modification) {
  const timespec times[2] = {access, modification};
  return StatusOf(futimens(handle, times));
}

timespec Unchanged() {
  return timespec{0, UTIME_OMIT};
}

timespec At(std::uint32_t stamp) {
  return timespec{UnpackDosStamp(stamp), 0};
}

Result<int> Whence(std::uint8_t origin) {
  switch (origin) {
    case kSeekStart:
      return SEEK_SET;
    case kSeekCurrent:
      return SEEK_CUR;
    case kSeekEnd:
      return SEEK_END;
    default:
      return Failure{EINVAL};
  }
}

}  // namespace

Result<DosHandle> DosfOpen(const ShortString& path, std::uint8_t mode, std::uint8_t action) {
  // Low nibble: what to do with an existing file (only 1, open); high nibble:
  // with a missing one (0 fail, 1 create).
  const unsigned if_exists = (action | 1u) & 0x0F;
  const unsigned if_missing = action >> 4;
  if (if_exists != 1 || if_missing > 1) return Failure{EINVAL};
  return OpenOrCreate(path, mode, false, if_missing == 1, kAttrArchive);
}

Result<DosHandle> DosfOpenAt(int dir_fd, const std::string& host_name) {
  const int fd = openat(dir_fd, host_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const auto regular = KeepIfRegular(fd, false);
  if (!regular) return regular.failure();
  return HandOut(*regular);
}

Result<DosHandle> DosfCreate(const ShortString& path, std::uint8_t mode, std::uint8_t attributes) {
  return OpenOrCreate(path, mode, true, true, attributes);
}

Result<std::uint32_t> DosfRead(DosHandle handle, void* buffer, std::uint32_t count) {
  // A failure after some bytes is a short read.
  const auto done = ReadFull(handle, buffer, count);
  if (!done) return done.failure();
  return static_cast<std::uint32_t>(*done);
}

Result<std::uint32_t> DosfWrite(DosHandle handle, const void* buffer, std::uint32_t count) {
  // A full disk after some bytes is a short write, as DOS reports it.
  const auto done = WriteFull(handle, buffer, count);
  if (!done) return done.failure();
  return static_cast<std::uint32_t>(*done);
}

Result<std::int32_t> DosfSeek(DosHandle handle, std::int64_t offset, std::uint8_t origin) {
  const auto whence = Whence(origin);
  if (!whence) return whence.failure();
  constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();
  if (*whence == SEEK_SET) {
    if (offset > kLargest) return Failure{EOVERFLOW};
    if (lseek(handle, static_cast<off_t>(offset), SEEK_SET) < 0) return LastFailure();
    return static_cast<std::int32_t>(offset);
  }
  const off_t before = lseek(handle, 0, SEEK_CUR);
  if (before < 0) return LastFailure();
  const off_t after = lseek(handle, static_cast<off_t>(offset), *whence);
  if (after < 0) return LastFailure();
  if (after > kLargest) {
    lseek(handle, before, SEEK_SET);  // beyond what a position can say
    return Failure{EOVERFLOW};
  }
  return static_cast<std::int32_t>(after);
}

Status DosfClose(DosHandle handle) {
  // After EINTR Linux has closed the descriptor all the same.
  if (close(handle) == 0 || errno == EINTR) return Ok();
  return LastFailure();
}

bool DosfNamesOpenFile(const ShortString& path, DosHandle handle) {
  HostPath target;
  struct stat named;
  struct stat open_file;
  return ResolveDosPath(path.view(), target) && target.exists && !target.name.empty() &&
         stat(target.Full().c_str(), &named) == 0 && fstat(handle, &open_file) == 0 &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

Result<std::uint32_t> DosfGetFileTime(DosHandle handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return LastFailure();
  return PackDosStamp(st.st_mtime);
}

Status DosfSetFileTime(DosHandle handle, std::uint32_t stamp) {
  // write(2) leaves nothing buffered, so no later write can move the stamp.
  return SetTimes(handle, Unchanged(), At(stamp));
}

Result<std::uint32_t> DosfGetAccessDate(DosHandle handle, LongNames names) {
  if (names != LongNames::kAvailable) return Failure{ENOSYS};
  struct stat st;
  if (fstat(handle, &st) != 0) return LastFailure();
  return PackDosStamp(st.st_atime) & 0xFFFF0000u;
}

Status DosfSetAccessDate(DosHandle handle, std::uint32_t stamp, LongNames names) {
  if (names != LongNames::kAvailable) return Failure{ENOSYS};
  return SetTimes(handle, At(stamp & 0xFFFF0000u), Unchanged());
}

Result<CreationTime> DosfGetCreationTime(DosHandle handle, LongNames names) {
  if (names != LongNames::kAvailable) return Failure{ENOSYS};
  struct statx sx;
  if (statx(handle, "", AT_EMPTY_PATH, STATX_BTIME, &sx) != 0) return LastFailure();
  // Some file systems keep no birth time.
  if ((sx.stx_mask & STATX_BTIME) == 0) return Failure{ENODATA};
  const auto seconds = static_cast<std::time_t>(sx.stx_btime.tv_sec);
  return CreationTime{PackDosStamp(seconds),
                      DosHundredths(seconds, static_cast<long>(sx.stx_btime.tv_nsec))};
}

Status DosfSetCreationTime(DosHandle, CreationTime, LongNames names) {
  if (names != LongNames::kAvailable) return Failure{ENOSYS};
  // Linux offers no way to set a file's birth time.
  return Failure{ENOTSUP};
}

}  // namespace kestra
