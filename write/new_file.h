// The one way the program makes a file: in a directory held open, without a
// name (O_TMPFILE) or under a temporary one of this process until it is
// whole, then under its real name at once. So a file that stood there stays
// until its replacement is whole, no short file ever stands under a real
// name, and nothing is written through a link.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "text/result.h"
#include "write/pending_names.h"

namespace kestra {

class NewFile {
 public:
  // A new empty file in the directory open on dir_fd (which must stay open
  // while this lives), open for writing, and for reading when readable; mode
  // before the umask. Where the file system makes no file without a name it
  // takes a temporary one (MakeNamed).
  static Result<NewFile> Make(int dir_fd, mode_t mode, bool readable);
  // The same under a temporary name, the way of file systems without
  // O_TMPFILE; the leftovers of processes gone are cleared first.
  static Result<NewFile> MakeNamed(int dir_fd, mode_t mode, bool readable);

  NewFile() = default;  // no file
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // An uncommitted file goes without its name ever standing for it.
  ~NewFile();

  int Fd() const { return fd_; }
  // The temporary name it stands under; null for a file without a name.
  const std::string* TemporaryName() const { return pending_ ? &pending_->Name() : nullptr; }
  // Writes all of bytes (at the file's offset, or at offset): a short count
  // is followed up, so that a failure is the host's own reason (ENOSPC,
  // EFBIG, EIO).
  Status Write(std::span<const std::uint8_t> bytes);
  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Gives the whole file its name in its directory. Where none stands there
  // it is linked (taken says one does: the link is not tried); otherwise it
  // takes the place of what stands there, a regular file or a link, with
  // renameat, which leaves the old file whole until that moment and never
  // writes through it. A directory there fails (EISDIR).
  Status Commit(const std::string& name, bool taken);
  bool Committed() const { return committed_; }
  // Closes; the first failure is the result. Uncommitted, the file goes.
  Status Close();

 private:
  NewFile(int dir_fd, int fd) : dir_fd_(dir_fd), fd_(fd) {}

  int dir_fd_ = -1;  // not owned
  int fd_ = -1;
  std::optional<PendingName> pending_;  // a file made under a temporary name
  bool committed_ = false;
};

}  // namespace kestra
