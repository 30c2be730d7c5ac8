// An open host file as the readers and converters see it: a byte source, or
// the sink a converter writes the plain image into.
#pragma once

#include <cstdint>
#include <vector>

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

// A floppy image read in one go, held while it is walked: one read for the
// whole file instead of one for each run of clusters of each file. A larger
// file, or one that cannot be read whole at once, is read where it lies, so
// that a part that cannot be read fails only the files it holds.
class HeldImageSource final : public ByteSource {
 public:
  // The largest file held: every floppy format up to DMF's 1.68 MB.
  static constexpr std::uint64_t kMaxHeldBytes = 2u << 20;

  explicit HeldImageSource(int fd);

  Result<std::uint64_t> Size() override;
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  HostFileSource file_;
  std::vector<std::uint8_t> bytes_;
  bool held_ = false;
};

class HostFileSink : public ByteSink {
 public:
  explicit HostFileSink(int fd) : fd_(fd) {}

  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

}  // namespace kestra
