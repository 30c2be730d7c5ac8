/*
 * Copies between callers' spans and buffers in memory: reads are cut at the end, writes grow the
 * buffer. ReadExactly works on any source and turns a short count into a failure.
 */
#include "disk/byte_source.h"

#include <algorithm>
#include <cstring>

namespace kestra {

Result<std::size_t> MemorySource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Must come first: it keeps the subtraction below from wrapping.
  if (offset >= bytes_.size()) return std::size_t{0};
  const auto start = static_cast<std::size_t>(offset);
  const std::size_t n = std::min(out.size(), bytes_.size() - start);
  if (n != 0) std::memcpy(out.data(), bytes_.data() + start, n);
  return n;
}

Result<std::size_t> MemorySink::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  // A buffer in memory has no room for what no floppy holds.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 32;
  // Subtracting avoids the wrap a sum could have: at offset 2^32 - 10, 10 bytes pass and 11 fail.
  if (offset > kLimit || bytes.size() > kLimit - offset) return Failure{EFBIG};
  const auto start = static_cast<std::size_t>(offset);
  if (bytes_.size() < start + bytes.size()) bytes_.resize(start + bytes.size(), 0);
  if (!bytes.empty()) std::memcpy(bytes_.data() + start, bytes.data(), bytes.size());
  return bytes.size();
}

Status ReadExactly(ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
  const Result<std::size_t> got = source.ReadAt(offset, out);
  if (!got) return got.failure();
  if (*got != out.size()) return Failure{EIO};
  return Ok();
}

}  // namespace kestra
