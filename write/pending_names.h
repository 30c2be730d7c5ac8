// Files that stand under a temporary name of this process while they are
// made: where a file system cannot make a file without a name (O_TMPFILE),
// and for the moment a whole file replaces another. A signal that ends the
// run removes each of them by its directory's descriptor, never by a path
// that could have been renamed or swapped for a link; a process killed
// outright leaves them, and a later run removes those whose process is gone.
#pragma once

#include <sys/types.h>

#include <string>

#include "text/result.h"

namespace kestra {

// Enough for three temporary images in each of 64 workers, a file being
// extracted in each, and standard input's.
inline constexpr int kPendingNamesAtOnce = 4 * 64 + 2;

// One file under a temporary name, known to the signal hook while it lives.
class PendingName {
 public:
  // Makes the file: a new name of this process in the directory open on
  // dir_fd, O_CREAT | O_EXCL with open_flags and mode, or linked there from
  // the unnamed file open on linked_fd (-1: a new one). The signal hook
  // knows it before it exists. EMFILE when kPendingNamesAtOnce live already;
  // EINTR when a signal is ending the run.
  static Result<PendingName> Make(int dir_fd, int open_flags, mode_t mode, int linked_fd = -1);

  PendingName(PendingName&& other) noexcept;
  PendingName& operator=(PendingName&& other) noexcept;
  PendingName(const PendingName&) = delete;
  PendingName& operator=(const PendingName&) = delete;
  // Removes the file if it still stands under its name.
  ~PendingName();

  // The descriptor Make opened (-1 when it linked a file), now the caller's.
  int TakeFd();
  const std::string& Name() const { return name_; }
  // The file took name in the same directory (renameat, over what stood
  // there): nothing is left to remove.
  Status RenameTo(const std::string& name);
  // Removes the file now.
  Status Remove();

 private:
  explicit PendingName(int slot) : slot_(slot) {}
  void Release();

  int slot_ = -1;
  int fd_ = -1;
  std::string name_;
};

// Links the file open on fd (one made without a name) under name in the
// directory open on dir_fd; -1 and errno as linkat, EEXIST where a name
// stands there already.
int LinkOpenFile(int fd, int dir_fd, const char* name);

// Whether name is one a PendingName of some process gave.
bool IsPendingName(const std::string& name);

// Removes, once a run, the files under temporary names of processes that are
// gone (killed outright, or from before the machine last started) from the
// directory open on dir_fd: a later run clears what kill -9 left.
void RemoveLeftovers(int dir_fd);

}  // namespace kestra
