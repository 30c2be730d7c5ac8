/*
 * Hands out consecutive records from a window that is read anew at the current position whenever a
 * record does not lie wholly inside it. For bytes in memory there is no source, and the given span
 * itself serves as the window.
 */
#include "formats/record_reader.h"

#include <algorithm>

namespace kestra {

bool RecordReader::Refill() {
  // Emptied first, so a failed read leaves none of the old window to hand out.
  ready_ = {};
  window_start_ = position_;
  window_.resize(kWindowBytes);
  const Result<std::size_t> got = source_->ReadAt(position_, window_);
  if (!got) return false;
  ready_ = std::span(window_).first(*got);
  return !ready_.empty();
}

std::span<const std::uint8_t> RecordReader::Take(std::size_t count) {
  count = std::min(count, kWindowBytes);
  const std::uint64_t window_end = window_start_ + ready_.size();
  const bool inside = position_ >= window_start_ && position_ + count <= window_end;
  // A whole window from here on: the record fits, unless the source ends first.
  if (!inside && source_ != nullptr) Refill();
  const std::uint64_t ready_end = window_start_ + ready_.size();
  const std::size_t got =
      ready_end > position_
          ? static_cast<std::size_t>(std::min<std::uint64_t>(count, ready_end - position_))
          : std::size_t{0};
  // May lie past the end of ready_; subspan is reached only when got is not 0.
  const auto from = static_cast<std::size_t>(position_ - window_start_);
  position_ += count;
  if (got == 0) return {};
  return ready_.subspan(from, got);
}

}  // namespace kestra
