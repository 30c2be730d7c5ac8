/*
 * Each function hands its system call to one shared loop as a lambda, which gets the bytes done so
 * far and the size of the next piece. The positioned pair checks its range first and leaves the
 * descriptor's own offset alone; the other pair advances it.
 */
#include "host/full_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace kestra {

namespace {

// Largest piece handed to one call; Linux moves at most about 2 GB per call anyway.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Repeats step(done, piece) until count bytes are moved, the step gives 0
// (end of file, or nothing more fits) or fails.
template <typename Step>
Result<std::size_t> Repeat(std::size_t count, Step step) {
  std::size_t done = 0;
  while (done < count) {
    // 2.5 GiB goes as pieces of 1, 1 and 0.5 GiB when each moves whole.
    const std::size_t piece = std::min(count - done, kMaxPiece);
    const ssize_t n = step(done, piece);
    if (n < 0 && errno == EINTR) continue;
    // An error after some bytes takes the break below instead: 1000 of 3000 moved, then a failure,
    // gives 1000.
    if (n < 0 && done == 0) return LastFailure();
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool OffsetFits(std::uint64_t offset, std::size_t count) {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  // The first test keeps the subtraction from wrapping, and offset + count, which could overflow,
  // is never formed. At kMaxOffset only a count of 0 fits.
  return offset <= kMaxOffset && count <= kMaxOffset - offset;
}

}  // namespace

Result<std::size_t> ReadFull(int fd, void* buffer, std::size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  return Repeat(count,
                [&](std::size_t done, std::size_t piece) { return read(fd, bytes + done, piece); });
}

Result<std::size_t> ReadFullAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  if (!OffsetFits(offset, count)) return Failure{EINVAL};
  auto* bytes = static_cast<unsigned char*>(buffer);
  return Repeat(count, [&](std::size_t done, std::size_t piece) {
    return pread(fd, bytes + done, piece, static_cast<off_t>(offset + done));
  });
}

Result<std::size_t> WriteFull(int fd, const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return Repeat(
      count, [&](std::size_t done, std::size_t piece) { return write(fd, bytes + done, piece); });
}

Result<std::size_t> WriteFullAt(int fd, const void* buffer, std::size_t count,
                                std::uint64_t offset) {
  if (!OffsetFits(offset, count)) return Failure{EINVAL};
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  return Repeat(count, [&](std::size_t done, std::size_t piece) {
    // The range check keeps offset + done within off_t, so the cast cannot go negative.
    return pwrite(fd, bytes + done, piece, static_cast<off_t>(offset + done));
  });
}

}  // namespace kestra
