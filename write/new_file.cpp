#include "write/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/full_io.h"

namespace kestra {

namespace {

// What a file system or kernel without O_TMPFILE answers: the flag includes
// O_DIRECTORY, so an old kernel opens the directory and refuses to write it.
bool NoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// All of bytes through write_some (the count written, or the failure); a
// short count is followed up, so that the failure is the host's own.
template <typename WriteSome>
Status WriteAll(std::span<const std::uint8_t> bytes, WriteSome write_some) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const Result<std::size_t> written = write_some(done, bytes.subspan(done));
    if (!written) return written.failure();
    // A regular file takes nothing only when no room is left.
    if (*written == 0) return Failure{ENOSPC};
    done += *written;
  }
  return Ok();
}

}  // namespace

Result<NewFile> NewFile::Make(int dir_fd, mode_t mode, bool readable) {
  const int access = readable ? O_RDWR : O_WRONLY;
  const int fd = openat(dir_fd, ".", O_TMPFILE | access | O_CLOEXEC, mode);
  if (fd >= 0) return NewFile(dir_fd, fd);
  if (!NoUnnamedFiles(errno)) return LastFailure();
  return MakeNamed(dir_fd, mode, readable);
}

Result<NewFile> NewFile::MakeNamed(int dir_fd, mode_t mode, bool readable) {
  RemoveLeftovers(dir_fd);
  Result<PendingName> pending = PendingName::Make(dir_fd, readable ? O_RDWR : O_WRONLY, mode);
  if (!pending) return pending.failure();
  NewFile file(dir_fd, pending->TakeFd());
  file.pending_.emplace(std::move(*pending));
  return file;
}

NewFile::NewFile(NewFile&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      pending_(std::exchange(other.pending_, std::nullopt)),
      committed_(std::exchange(other.committed_, false)) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    (void)Close();
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    fd_ = std::exchange(other.fd_, -1);
    pending_ = std::exchange(other.pending_, std::nullopt);
    committed_ = std::exchange(other.committed_, false);
  }
  return *this;
}

NewFile::~NewFile() {
  (void)Close();
}

Status NewFile::Write(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Failure{EBADF};
  return WriteAll(bytes, [this](std::size_t, std::span<const std::uint8_t> rest) {
    return WriteFull(fd_, rest.data(), rest.size());
  });
}

Status NewFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Failure{EBADF};
  return WriteAll(bytes, [this, offset](std::size_t done, std::span<const std::uint8_t> rest) {
    return WriteFullAt(fd_, rest.data(), rest.size(), offset + done);
  });
}

Status NewFile::Commit(const std::string& name, bool taken) {
  if (fd_ < 0 || committed_) return Failure{EBADF};
  if (pending_) {
    const Status renamed = pending_->RenameTo(name);
    if (!renamed) return renamed;
    pending_.reset();
    committed_ = true;
    return Ok();
  }
  if (!taken) {
    if (LinkOpenFile(fd_, dir_fd_, name.c_str()) == 0) {
      committed_ = true;
      return Ok();
    }
    if (errno != EEXIST) return LastFailure();
  }
  // One link under a temporary name, then over what stands there: a signal
  // between the two removes the temporary one.
  Result<PendingName> linked = PendingName::Make(dir_fd_, 0, 0, fd_);
  if (!linked) return linked.failure();
  const Status renamed = linked->RenameTo(name);
  if (!renamed) return renamed;
  committed_ = true;
  return Ok();
}

Status NewFile::Close() {
  if (fd_ < 0) return Ok();
  Status outcome = Ok();
  // Named, the file goes before its descriptor; unnamed, with it.
  if (pending_) {
    outcome = pending_->Remove();
    pending_.reset();
  }
  // After EINTR Linux has closed the descriptor all the same.
  if (close(std::exchange(fd_, -1)) != 0 && errno != EINTR && outcome) outcome = LastFailure();
  return outcome;
}

}  // namespace kestra
