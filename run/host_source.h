// An open host file as the readers and converters see it: a byte source, or
// the sink a converter writes the plain image into.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "disk/byte_source.h"
#include "disk/io_bytes.h"

namespace kestra {

class HostFileSource : public ByteSource {
 public:
  explicit HostFileSource(int fd) : fd_(fd) {}

  Result<std::uint64_t> Size() override;
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  int fd_;
};

// A found file as the kind probes read it: each probe reads the start again,
// so its first bytes and its size are taken once, and a listing of many
// small images no longer pays a read and a stat for every probe. A read
// inside what the first read gave is answered from it; any other goes to
// the file. The first read reaches past the system area of every common
// floppy (boot sector, FATs, root directory: 17 KB of a 2.88 MB disk), so
// that a plain image is walked without reading its start again.
class ProbedFileSource final : public ByteSource {
 public:
  static constexpr std::size_t kHeadBytes = 20 << 10;

  explicit ProbedFileSource(int fd);

  Result<std::uint64_t> Size() override { return size_; }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

  // The file's first bytes, as far as it has them (empty when they could
  // not be read).
  std::span<const std::uint8_t> Head() const { return std::span(head_).first(held_); }

 private:
  HostFileSource file_;
  Result<std::uint64_t> size_;
  alignas(64) std::array<std::uint8_t, kHeadBytes> head_{};
  std::size_t held_ = 0;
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
  // past readable_bytes, where given, it holds nothing. head, where it holds
  // the whole system area, is the file's first bytes as read already, and
  // is held in place of a read of its own: it must outlive this source.
  SystemAreaSource(int fd, std::uint64_t system_bytes, std::uint64_t offset = 0,
                   std::optional<std::uint64_t> readable_bytes = std::nullopt,
                   std::span<const std::uint8_t> head = {});

  Result<std::uint64_t> Size() override;
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  HostFileSource file_;
  std::uint64_t start_;
  IoBytes read_;                        // the system area, where no head held it
  std::span<const std::uint8_t> held_;  // in read_ or in the head
  std::optional<std::uint64_t> readable_bytes_;
};

class HostFileSink : public ByteSink {
 public:
  explicit HostFileSink(int fd) : fd_(fd) {}

  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

 private:
  int fd_;
};

// Writes bytes at offset into a file that was empty when it was opened (it
// reads as zeros wherever nothing was written): each run of 4 KB blocks that
// holds something goes to write, blocks of zeros are left out. The first
// failure of write is the result.
Status WriteSkippingZeros(
    std::uint64_t offset, std::span<const std::uint8_t> bytes,
    const std::function<Status(std::uint64_t at, std::span<const std::uint8_t> run)>& write);

// Makes the file open on fd at least length bytes long (its end left out as
// zeros).
Status GrowTo(int fd, std::uint64_t length);

}  // namespace kestra
