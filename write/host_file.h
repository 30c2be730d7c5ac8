// A file being written by the extraction: made by HostDir::CreateFile, given
// its times and attributes as it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "text/result.h"

namespace kestra {

class HostFile {
 public:
  // Takes over an open descriptor.
  explicit HostFile(int fd) : fd_(fd) {}
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  // Closes without applying times or attributes.
  ~HostFile();

  // Writes all of bytes, retrying short counts and EINTR; the count written
  // (less than bytes.size() only when the host took no more, e.g. a full disk),
  // or the error.
  Result<std::size_t> Write(std::span<const std::uint8_t> bytes);
  // Records the packed DOS stamps (time low word, date high word, local time);
  // they are applied by Close, with one futimens, after all data. Only the
  // date of the access stamp counts; without one (the classic run, which has
  // no access dates) the host's access time is left as it is.
  void SetTimes(std::uint32_t write_stamp, std::optional<std::uint32_t> access_stamp);
  // Applies the recorded times, then the DOS attributes (read-only last: no
  // write permission; hidden, system, archive in user.DOSATTRIB where xattrs
  // exist), then closes. Archive alone is what the create gave: nothing more
  // is done for it. Attributes with the volume or directory bit are refused
  // (EINVAL) as DOS refuses them; the file is closed all the same.
  // The first failure is the result.
  Status Close(std::uint16_t attributes);
  int Fd() const { return fd_; }  // -1 for a moved-from or closed object

 private:
  int fd_ = -1;
  bool times_set_ = false;
  std::uint32_t write_stamp_ = 0;
  std::optional<std::uint32_t> access_stamp_;
};

}  // namespace kestra
