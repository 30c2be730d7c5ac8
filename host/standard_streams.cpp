#include "host/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>

namespace kestra {

namespace {

// Process state, as standard output is.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<int> standard_output_failure{0};

}  // namespace

void NoteStandardOutputFailure(int error) {
  int none = 0;
  // The exchange succeeds only while 0 is stored, so later errors change nothing; an error of 0
  // becomes EIO, as 0 means no failure.
  standard_output_failure.compare_exchange_strong(none, error != 0 ? error : EIO);
}

void TakeClosedStandardDescriptors() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open gives the lowest free number: fd itself.
    const int opened = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    // A different number means a lower descriptor is still closed because its own open failed.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

int FlushStandardOutput() {
  std::cout.flush();
  errno = 0;
  if (std::fflush(stdout) != 0) NoteStandardOutputFailure(errno);
  if (std::ferror(stdout) != 0 || std::cout.bad()) NoteStandardOutputFailure(EIO);
  return standard_output_failure.load();
}

}  // namespace kestra
