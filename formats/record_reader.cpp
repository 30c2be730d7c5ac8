#include "formats/record_reader.h"

#include <algorithm>
#include <limits>

#include "dosfile/flags.h"

namespace kestra {

RecordReader::RecordReader(DosHandle handle, std::int64_t start, std::size_t window_bytes)
    : handle_(handle), position_(start), capacity_(std::max(window_bytes, kWindowBytes)) {}

bool RecordReader::Refill() {
  window_bytes_ = 0;
  window_start_ = position_;
  // A position past what a seek can reach lies past the end of any file.
  if (position_ < 0 || position_ > std::numeric_limits<std::int32_t>::max()) return false;
  auto offset = static_cast<std::int32_t>(position_);
  DosfSeek(handle_, offset, kSeekStart);
  if (!DosfOk()) return false;
  window_.resize(capacity_);
  auto count = static_cast<std::uint32_t>(window_.size());
  DosfRead(handle_, count, window_.data());
  if (!DosfOk()) return false;
  window_bytes_ = count;
  return count > 0;
}

std::span<const std::uint8_t> RecordReader::Take(std::size_t count) {
  count = std::min(count, kWindowBytes);
  const std::int64_t window_end = window_start_ + static_cast<std::int64_t>(window_bytes_);
  const bool inside =
      position_ >= window_start_ && position_ + static_cast<std::int64_t>(count) <= window_end;
  // A whole window from here on: the record fits, unless the file ends first.
  if (!inside) Refill();
  const std::int64_t ready = window_start_ + static_cast<std::int64_t>(window_bytes_) - position_;
  const std::size_t got =
      ready > 0 ? std::min(count, static_cast<std::size_t>(ready)) : std::size_t{0};
  const std::size_t from = static_cast<std::size_t>(position_ - window_start_);
  position_ += static_cast<std::int64_t>(count);
  if (got == 0) return {};
  return std::span<const std::uint8_t>(window_.data() + from, got);
}

}  // namespace kestra
