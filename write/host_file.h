// A file being written by the extraction: made by HostDir::CreateFile without
// its name, given its times and attributes and then its name as it is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "text/result.h"
#include "write/new_file.h"

namespace kestra {

class HostFile {
 public:
  // The file to be called name in its directory; taken: a file or link
  // stands there now, which it replaces as it is closed.
  HostFile(NewFile file, std::string name, bool taken)
      : file_(std::move(file)), name_(std::move(name)), taken_(taken) {}
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  // Closes without applying times or attributes: the file is never named.
  ~HostFile() = default;

  // Writes all of bytes, retrying short counts and EINTR; the count written,
  // or the host's reason it took no more (ENOSPC, EFBIG, EIO).
  Result<std::size_t> Write(std::span<const std::uint8_t> bytes);
  // Records the packed DOS stamps (time low word, date high word, local time);
  // they are applied by Close, with one futimens, after all data. Only the
  // date of the access stamp counts; without one (the classic run, which has
  // no access dates) the host's access time is left as it is.
  void SetTimes(std::uint32_t write_stamp, std::optional<std::uint32_t> access_stamp);
  // Applies the recorded times, then the DOS attributes (read-only last: no
  // write permission; hidden, system, archive in user.DOSATTRIB where xattrs
  // exist), then gives the file its name and closes. Archive alone is what
  // the create gave: nothing more is done for it. Attributes with the volume
  // or directory bit are refused (EINVAL) as DOS refuses them; the file is
  // named and closed all the same. The first failure is the result; Named
  // says whether the file got its name.
  Status Close(std::uint16_t attributes);
  // Closes without naming the file: a file not written whole.
  void Discard();
  bool Named() const { return named_; }
  int Fd() const { return file_.Fd(); }  // -1 for a moved-from or closed object

 private:
  NewFile file_;
  std::string name_;
  bool taken_ = false;
  bool named_ = false;
  bool times_set_ = false;
  std::uint32_t write_stamp_ = 0;
  std::optional<std::uint32_t> access_stamp_;
};

}  // namespace kestra
