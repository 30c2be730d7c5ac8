/*
 * Finishes a file that gets its name only at the end. Data goes in through Write while SetTimes
 * merely stores stamps; Close then applies times, attributes and name in that order and gives up
 * the descriptor. A failed time or attribute step does not stop the later ones, so the data still
 * gets its name. Discard, or destruction without Close, leaves the file unnamed.
 */
#include "write/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "disk/attributes.h"
#include "disk/dos_time.h"
#include "write/host_attributes.h"

namespace kestra {

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

timespec At(std::uint32_t stamp) {
  return timespec{UnpackDosStamp(stamp), 0};
}

// As DOS gives a file its attributes: owner write comes first, since a user xattr
// can only be written while the owner may write the file; read-only last.
Status ApplyFileAttributes(int fd, std::uint16_t attributes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return LastFailure();
  const mode_t mode = st.st_mode & 07777;
  // With mode 0644, read-only gives wanted 0444 and writable 0644, so only the last fchmod runs;
  // with 0444 and no read-only, both are 0644 and only the first runs.
  const mode_t wanted = (attributes & kAttrReadOnly) != 0 ? (mode & ~kWriteBits) : (mode | S_IWUSR);
  const mode_t writable = mode | S_IWUSR;
  if (mode != writable && fchmod(fd, writable) != 0) return LastFailure();
  Status outcome = Ok();
  if (!WriteStoredAttributes(fd, StoredAttributeBits(false, attributes))) outcome = LastFailure();
  if (wanted != writable && fchmod(fd, wanted) != 0 && outcome) outcome = LastFailure();
  return outcome;
}

}  // namespace

HostFile::HostFile(HostFile&& other) noexcept
    : file_(std::move(other.file_)),
      name_(std::move(other.name_)),
      taken_(other.taken_),
      named_(other.named_),
      times_set_(other.times_set_),
      write_stamp_(other.write_stamp_),
      access_stamp_(other.access_stamp_) {}

// Moving into file_ first closes the file held here, which is lost if it was not yet named.
HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    file_ = std::move(other.file_);
    name_ = std::move(other.name_);
    taken_ = other.taken_;
    named_ = other.named_;
    times_set_ = other.times_set_;
    write_stamp_ = other.write_stamp_;
    access_stamp_ = other.access_stamp_;
  }
  return *this;
}

Result<std::size_t> HostFile::Write(std::span<const std::uint8_t> bytes) {
  const Status written = file_.Write(bytes);
  if (!written) return written.failure();
  return bytes.size();
}

void HostFile::SetTimes(std::uint32_t write_stamp, std::optional<std::uint32_t> access_stamp) {
  times_set_ = true;
  write_stamp_ = write_stamp;
  access_stamp_ = access_stamp;
}

Status HostFile::Close(std::uint16_t attributes) {
  const int fd = file_.Fd();
  if (fd < 0) return Failure{EBADF};
  Status outcome = Ok();
  if (times_set_) {
    // The mask keeps the date word and zeroes the time word, so the access time becomes local
    // midnight; UTIME_OMIT leaves it untouched.
    const timespec access =
        access_stamp_ ? At(*access_stamp_ & 0xFFFF0000u) : timespec{0, UTIME_OMIT};
    const timespec times[2] = {access, At(write_stamp_)};
    outcome = StatusOf(futimens(fd, times));
  }
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) {
    if (outcome) outcome = Failure{EINVAL};
  } else if (attributes != kAttrArchive) {
    const Status applied = ApplyFileAttributes(fd, attributes);
    if (outcome) outcome = applied;
  }
  // The name last: what stands under it is whole, times and attributes too.
  const Status committed = file_.Commit(name_, taken_);
  named_ = committed.ok();
  // A failure to name the file outranks an earlier one from times or attributes.
  if (!committed) outcome = committed;
  const Status closed = file_.Close();
  if (outcome) outcome = closed;
  return outcome;
}

void HostFile::Discard() {
  (void)file_.Close();
}

}  // namespace kestra
