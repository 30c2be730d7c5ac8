// Sources and sinks that fail as host files can, and a progress report that
// remembers its steps: what the converters meet besides plain bytes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "disk/byte_source.h"
#include "disk/progress.h"

namespace kestra {

// Bytes in memory that can lose their end while they are read, as a file
// cut short by someone else.
class CuttableSource : public ByteSource {
 public:
  explicit CuttableSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  void Cut(std::size_t size) { bytes_.resize(std::min(size, bytes_.size())); }

  Result<std::uint64_t> Size() override { return std::uint64_t{bytes_.size()}; }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return MemorySource(bytes_).ReadAt(offset, out);
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Bytes whose size cannot be taken, or whose reads fail after the first
// good_reads ones.
class FailingSource : public ByteSource {
 public:
  enum class Fault { kSize, kReads };

  FailingSource(std::span<const std::uint8_t> bytes, Fault fault, int good_reads = 0)
      : bytes_(bytes), fault_(fault), good_reads_(good_reads) {}

  Result<std::uint64_t> Size() override {
    if (fault_ == Fault::kSize) return Failure{EIO};
    return bytes_.Size();
  }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (fault_ == Fault::kReads && good_reads_-- <= 0) return Failure{EIO};
    return bytes_.ReadAt(offset, out);
  }

 private:
  MemorySource bytes_;
  Fault fault_;
  int good_reads_;
};

// A sink that holds at most limit bytes, as a disk that fills up: a write
// across the limit writes what fits, one wholly beyond it fails.
class LimitedSink : public ByteSink {
 public:
  explicit LimitedSink(std::uint64_t limit) : limit_(limit) {}

  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset >= limit_) return Failure{ENOSPC};
    const auto fits =
        static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), limit_ - offset));
    return sink_.WriteAt(offset, bytes.first(fits));
  }

  const std::vector<std::uint8_t>& Bytes() const { return sink_.Bytes(); }

 private:
  std::uint64_t limit_;
  MemorySink sink_;
};

// Each step with the size of the watched output at that moment; after_step
// then hears how many steps there have been.
class StepLog : public Progress {
 public:
  struct Seen {
    double fraction;
    std::size_t written;
  };

  explicit StepLog(const std::vector<std::uint8_t>& output) : output_(output) {}

  void Started() override { steps_before_start = steps.size(); }
  void Step(double fraction) override {
    steps.push_back({fraction, output_.size()});
    if (after_step) after_step(steps.size());
  }

  std::vector<Seen> steps;
  // How many steps came before the work said it started; none while it has not.
  std::optional<std::size_t> steps_before_start;
  std::function<void(std::size_t)> after_step;

 private:
  const std::vector<std::uint8_t>& output_;
};

}  // namespace kestra
