#include "front/host_source.h"

#include <sys/stat.h>

#include "host/full_io.h"

namespace kestra {

Result<std::uint64_t> HostFileSource::Size() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return LastFailure();
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> HostFileSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  return ReadFullAt(fd_, out.data(), out.size(), offset);
}

HeldImageSource::HeldImageSource(int fd) : file_(fd) {
  const Result<std::uint64_t> size = file_.Size();
  if (!size || *size == 0 || *size > kMaxHeldBytes) return;
  bytes_.resize(static_cast<std::size_t>(*size));
  const Result<std::size_t> got = ReadFullAt(fd, bytes_.data(), bytes_.size(), 0);
  held_ = got && *got == bytes_.size();
  if (!held_) std::vector<std::uint8_t>().swap(bytes_);
}

Result<std::uint64_t> HeldImageSource::Size() {
  if (!held_) return file_.Size();
  return std::uint64_t{bytes_.size()};
}

Result<std::size_t> HeldImageSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!held_) return file_.ReadAt(offset, out);
  return MemorySource(bytes_).ReadAt(offset, out);
}

Result<std::size_t> HostFileSink::WriteAt(std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes) {
  return WriteFullAt(fd_, bytes.data(), bytes.size(), offset);
}

}  // namespace kestra
