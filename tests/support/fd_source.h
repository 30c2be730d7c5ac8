// An open file as a byte source, for tests that hand the readers a file the
// file services opened.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include "disk/byte_source.h"

namespace kestra {

class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}

  Result<std::uint64_t> Size() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return LastFailure();
    return static_cast<std::uint64_t>(st.st_size);
  }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    const ssize_t n = pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) return LastFailure();
    return static_cast<std::size_t>(n);
  }

 private:
  int fd_;
};

// The boot parameters of the plain image open on fd (nothing when it is none).
template <typename Check>
auto PlainParams(int fd, Check check) {
  FdSource source(fd);
  return check(source);
}

}  // namespace kestra
