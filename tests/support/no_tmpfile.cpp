// Loaded into the real binary (LD_PRELOAD) by the tests of file systems
// without O_TMPFILE: every open that asks for an unnamed file is refused as
// such a file system refuses it, so the program takes its other way.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenAt = int (*)(int, const char*, int, ...);

bool AsksForUnnamed(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE;
}

int Forward(const char* symbol, int dir_fd, const char* path, int flags, mode_t mode) {
  const auto real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, symbol));
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(dir_fd, path, flags, mode);
}

mode_t ModeOf(int flags, va_list& rest) {
  return (flags & O_CREAT) != 0 || AsksForUnnamed(flags) ? static_cast<mode_t>(va_arg(rest, int))
                                                         : 0;
}

}  // namespace

extern "C" {

int openat(int dir_fd, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  if (AsksForUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return Forward("openat", dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = ModeOf(flags, rest);
  va_end(rest);
  if (AsksForUnnamed(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return Forward("openat64", dir_fd, path, flags, mode);
}

}  // extern "C"
