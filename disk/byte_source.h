// Where an image's bytes come from and where a converted image goes: read
// or write at an offset. A host file is one source, the temporary plain image
// another, a buffer in memory a third, so the readers and converters never
// know which they have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "text/result.h"

namespace kestra {

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The number of bytes the source holds now.
  virtual Result<std::uint64_t> Size() = 0;
  // Up to out.size() bytes from offset into out: fewer only where the source
  // ends (0 at or past its end). On failure out holds nothing usable.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;

  // Writes bytes at offset; fewer written than given means the device is full.
  virtual Result<std::size_t> WriteAt(std::uint64_t offset,
                                      std::span<const std::uint8_t> bytes) = 0;
};

// Bytes held by someone else, for as long as the source is used.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  Result<std::uint64_t> Size() override { return std::uint64_t{bytes_.size()}; }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// A growing buffer; a write past its end fills the gap with zeros, as a file does.
class MemorySink : public ByteSink {
 public:
  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Exactly out.size() bytes from offset; a short read is a failure (EIO),
// as then the source is too short for what it claims to hold.
Status ReadExactly(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out);

}  // namespace kestra
