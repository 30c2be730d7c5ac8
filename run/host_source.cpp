/*
 * Serves reads of an open host file from memory where the bytes are already held, and from the
 * descriptor otherwise. Both caching sources fill their buffer once, in the constructor, and a
 * failed fill leaves it empty, so that reads fall through to the file. On the writing side,
 * WriteSkippingZeros leaves holes and GrowTo then gives the file its full length, since zeros at
 * the end are never written.
 */
#include "run/host_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "host/full_io.h"

namespace kestra {

Result<std::uint64_t> HostFileSource::Size() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return LastFailure();
  return static_cast<std::uint64_t>(st.st_size);
}

Result<std::size_t> HostFileSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  return ReadFullAt(fd_, out.data(), out.size(), offset);
}

ProbedFileSource::ProbedFileSource(int fd) : file_(fd), size_(file_.Size()) {
  const Result<std::size_t> got = file_.ReadAt(0, head_);
  if (got) held_ = *got;
}

Result<std::size_t> ProbedFileSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  // The first test keeps held_ - offset from wrapping. A read that straddles the end goes to the
  // file whole: with 20480 bytes held, 512 at 20000 exceed the 480 left.
  if (offset > held_ || out.size() > held_ - offset) return file_.ReadAt(offset, out);
  std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return out.size();
}

SystemAreaSource::SystemAreaSource(int fd, std::uint64_t system_bytes, std::uint64_t offset,
                                   std::optional<std::uint64_t> readable_bytes,
                                   std::span<const std::uint8_t> head)
    : file_(fd), start_(offset), readable_bytes_(readable_bytes) {
  // Capped first, so that held_ never reaches past the readable end.
  if (readable_bytes) system_bytes = std::min(system_bytes, *readable_bytes);
  if (system_bytes == 0 || system_bytes > kMaxHeldBytes) return;
  if (start_ <= head.size() && system_bytes <= head.size() - start_) {
    held_ = head.subspan(static_cast<std::size_t>(start_), static_cast<std::size_t>(system_bytes));
    return;
  }
  read_.resize(static_cast<std::size_t>(system_bytes));
  const Result<std::size_t> got = ReadFullAt(fd, read_.data(), read_.size(), start_);
  // A short image is read as it is, its end where it is.
  if (got && *got == read_.size()) held_ = read_;
}

Result<std::uint64_t> SystemAreaSource::Size() {
  const Result<std::uint64_t> size = file_.Size();
  if (!size) return size;
  // An image start past the end of the file gives 0, where the unsigned subtraction would wrap.
  return *size > start_ ? *size - start_ : 0;
}

Result<std::size_t> SystemAreaSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  // Clipped before either path is chosen: with 1000 readable bytes, 512 asked at 900 become 100.
  if (readable_bytes_) {
    if (offset >= *readable_bytes_) return std::size_t{0};
    out = out.first(
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), *readable_bytes_ - offset)));
  }
  // held_ counts from the image's start, the file from its own, hence start_ is added only here.
  if (offset + out.size() > held_.size()) return file_.ReadAt(start_ + offset, out);
  std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
  return out.size();
}

namespace {

constexpr std::size_t kBlock = 4096;

// A block of data mostly differs from zeros in its first byte; a zero block
// is compared with itself one byte on, which memcmp does a vector at a time.
bool AllZero(std::span<const std::uint8_t> bytes) {
  // A single byte compares a length of 0, which memcmp calls equal, so bytes[0] alone decides.
  return bytes.empty() ||
         (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

}  // namespace

Status WriteSkippingZeros(
    std::uint64_t offset, std::span<const std::uint8_t> bytes,
    const std::function<Status(std::uint64_t at, std::span<const std::uint8_t> run)>& write) {
  // Blocks are counted from the start of the file, so holes are whole blocks.
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::uint64_t at = offset + done;
    // The first piece only reaches the next block boundary: at offset 1000 it is 3096 bytes, and
    // the next starts at 4096.
    const std::size_t piece = std::min<std::size_t>(bytes.size() - done, kBlock - at % kBlock);
    if (AllZero(bytes.subspan(done, piece))) {
      done += piece;
      continue;
    }
    std::size_t run = piece;
    while (done + run < bytes.size()) {
      // No remainder is needed here: if data is left, the run so far ended on a boundary.
      const std::size_t next = std::min(bytes.size() - done - run, kBlock);
      if (AllZero(bytes.subspan(done + run, next))) break;
      run += next;
    }
    if (const Status written = write(at, bytes.subspan(done, run)); !written) return written;
    done += run;
  }
  return Ok();
}

Status GrowTo(int fd, std::uint64_t length) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return LastFailure();
  // A longer file is left alone, as ftruncate would cut it.
  if (static_cast<std::uint64_t>(st.st_size) >= length) return Ok();
  return StatusOf(ftruncate(fd, static_cast<off_t>(length)));
}

Result<std::size_t> HostFileSink::WriteAt(std::uint64_t offset,
                                          std::span<const std::uint8_t> bytes) {
  return WriteFullAt(fd_, bytes.data(), bytes.size(), offset);
}

}  // namespace kestra
