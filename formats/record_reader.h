// Reads a source front to back through one large window: a walk over many
// small records (the track records of a compressed image) then costs a few
// large reads instead of one or two per record. Bytes already in memory are
// walked where they lie, without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "disk/byte_source.h"

namespace kestra {

class RecordReader {
 public:
  // Starts at offset start of source, which must outlive the reader; nothing
  // is read yet.
  RecordReader(ByteSource& source, std::uint64_t start) : source_(&source), position_(start) {}
  // Starts at offset start of bytes, which must outlive the reader.
  RecordReader(std::span<const std::uint8_t> bytes, std::uint64_t start)
      : position_(start), ready_(bytes) {}

  // The next count bytes (at most kWindowBytes), or fewer where the source
  // ends or a read fails; the position moves on by count either way. The
  // bytes stay valid until the next call.
  std::span<const std::uint8_t> Take(std::size_t count);
  // Moves on by count bytes without reading them.
  void Skip(std::size_t count) { position_ += count; }
  std::uint64_t Position() const { return position_; }

  static constexpr std::size_t kWindowBytes = std::size_t{128} * 1024;

 private:
  // Reads the window from the position on; false when nothing could be read.
  bool Refill();

  ByteSource* source_ = nullptr;  // none: all of the bytes are in ready_
  std::uint64_t position_;
  std::uint64_t window_start_ = 0;
  std::vector<std::uint8_t> window_;
  // The bytes from window_start_ on that are at hand: what of window_ the
  // last read filled, or the bytes in memory.
  std::span<const std::uint8_t> ready_;
};

}  // namespace kestra
