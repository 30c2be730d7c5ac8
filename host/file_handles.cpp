#include "host/file_handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "host/full_io.h"

namespace kestra {

namespace {

// A handle is the descriptor itself; one beyond its width cannot be handed out.
Result<FileHandle> HandOut(int fd) {
  if (fd > std::numeric_limits<FileHandle>::max()) {
    close(fd);
    return Failure{EMFILE};
  }
  return static_cast<FileHandle>(fd);
}

// Checks that the open descriptor is a regular file and makes it blocking
// again; closes it otherwise.
Result<int> KeepIfRegular(int fd) {
  if (fd < 0) return LastFailure();
  struct stat st;
  Failure failure{EIO};
  if (fstat(fd, &st) != 0) {
    failure = LastFailure();
  } else if (!S_ISREG(st.st_mode)) {
    failure = Failure{S_ISDIR(st.st_mode) ? EISDIR : ENXIO};
  } else {
    // Of the flags F_SETFL sets, the open gave only O_NONBLOCK: none clears it.
    if (fcntl(fd, F_SETFL, 0) != -1) return fd;
    failure = LastFailure();
  }
  close(fd);
  return failure;
}

}  // namespace

Result<FileHandle> OpenFileAt(int dir_fd, const std::string& host_name) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = openat(dir_fd, host_name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const Result<int> regular = KeepIfRegular(fd);
  if (!regular) return regular.failure();
  return HandOut(*regular);
}

Result<std::size_t> ReadHandle(FileHandle handle, void* buffer, std::size_t count) {
  // A failure after some bytes is a short read.
  return ReadFull(handle, buffer, count);
}

Status CloseHandle(FileHandle handle) {
  // After EINTR Linux has closed the descriptor all the same.
  if (close(handle) == 0 || errno == EINTR) return Ok();
  return LastFailure();
}

}  // namespace kestra
