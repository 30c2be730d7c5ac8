// An open host file as the readers and converters see it: a byte source, or
// the sink a converter writes the plain image into.
#pragma once

#include "disk/byte_source.h"

namespace kestra {

class HostFileSource : public ByteSource {
 public:
  explicit HostFileSource(int fd) : fd_(fd) {}

  Result<std::uint64_t> Size() override;
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  int fd_;
};

class HostFileSink : public ByteSink {
 public:
  explicit HostFileSink(int fd) : fd_(fd) {}

  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

}  // namespace kestra
