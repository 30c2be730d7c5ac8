// Loaded into the real binary (LD_PRELOAD) by the tests of kernels that let
// only a process with CAP_DAC_READ_SEARCH link a file by its descriptor
// (linkat with AT_EMPTY_PATH): such a link is refused with ENOENT as those
// kernels refuse it, so the program takes its other way, through /proc.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>

extern "C" int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path,
                      int flags) {
  if ((flags & AT_EMPTY_PATH) != 0) {
    errno = ENOENT;
    return -1;
  }
  using LinkAt = int (*)(int, const char*, int, const char*, int);
  const auto real = reinterpret_cast<LinkAt>(dlsym(RTLD_NEXT, "linkat"));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(old_dir, old_path, new_dir, new_path, flags);
}
