/*
 * Lets readers and converters work on an open descriptor, with the size taken from fstat and each
 * read or write given its own offset. The descriptor is borrowed: nothing here closes it.
 */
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

Result<std::size_t> HostFileSink::WriteAt(std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes) {
  return WriteFullAt(fd_, bytes.data(), bytes.size(), offset);
}

}  // namespace kestra
