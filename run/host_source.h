// An open host file as the readers and converters see it: a byte source, or
// the sink a converter writes the plain image into.
#pragma once

#include <cstdint>
#include <optional>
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

// An image file whose first bytes (the boot sector, the FATs and the root
// directory: what a walk and the listing's summary line read again and
// again) are read once and held; the rest is read where it lies. At most
// kMaxHeldBytes are held, and a file that cannot give them is read as it is.
// With readable_bytes the file ends there for every read (what follows is
// missing, as in a cut image); its size stays the file's.
class SystemAreaSource final : public ByteSource {
 public:
  static constexpr std::uint64_t kMaxHeldBytes = 64u << 10;

  // The image starts at offset in the file (after a header; 0 for most);
  // past readable_bytes, where given, it holds nothing.
  SystemAreaSource(int fd, std::uint64_t system_bytes, std::uint64_t offset = 0,
                   std::optional<std::uint64_t> readable_bytes = std::nullopt);

  Result<std::uint64_t> Size() override;
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  HostFileSource file_;
  std::uint64_t start_;
  std::vector<std::uint8_t> held_;
  std::optional<std::uint64_t> readable_bytes_;
};

class HostFileSink : public ByteSink {
 public:
  explicit HostFileSink(int fd) : fd_(fd) {}

  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

// A sink into a file that was empty when it was opened (a new temporary
// image, a NAME.IMA just made or emptied): blocks of zeros are not written,
// since the file reads as zeros there anyway, and Finish gives it its whole
// length. A converted floppy is mostly empty space, which then costs no
// writes at all.
class FreshFileSink : public ByteSink {
 public:
  explicit FreshFileSink(int fd) : fd_(fd) {}

  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  // The file's length up to the end of the last write; false when that fails.
  Status Finish();

 private:
  int fd_;
  std::uint64_t end_ = 0;
};

}  // namespace kestra
