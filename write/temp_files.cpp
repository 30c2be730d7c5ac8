#include "write/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "host/host_path.h"
#include "text/ascii.h"
#include "write/new_file.h"

// The process's environment, as the C library keeps it; read only.
extern char** environ;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace kestra {

namespace {

bool SameNameFolded(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (UpperAscii(*a) != UpperAscii(*b)) return false;
  }
  return *a == *b;
}

// The value of the environment variable called name in any letter case; an
// exact spelling wins over a folded one.
std::string EnvironmentValue(const char* name) {
  const char* exact = std::getenv(name);
  if (exact != nullptr) return exact;
  const std::size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || static_cast<std::size_t>(equals - *entry) != length) continue;
    if (SameNameFolded(std::string(*entry, length).c_str(), name)) return equals + 1;
  }
  return "";
}

// The absolute host path of the directory value names (as read reads it),
// when it is one this process may write into.
std::optional<std::string> WritableDirectory(const std::string& value, TempValueReader read) {
  if (value.empty()) return std::nullopt;
  const std::optional<std::string> entry = read != nullptr ? read(value) : value;
  if (!entry) return std::nullopt;
  char* real = realpath(entry->c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string absolute = real;
  std::free(real);
  struct stat st;
  if (stat(absolute.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (access(absolute.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return absolute;
}

}  // namespace

std::string TempDirectory(TempValueReader read) {
  // The first that names a directory this process may write into; a
  // read-only start directory (a CD, a mounted archive) is the last resort.
  for (const char* variable : {"TMP", "TEMP", "TMPDIR"}) {
    if (std::optional<std::string> dir = WritableDirectory(EnvironmentValue(variable), read)) {
      return *dir;
    }
  }
  if (std::optional<std::string> dir = WritableDirectory("/tmp", nullptr)) return *dir;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return ".";
  std::string current = cwd;
  std::free(cwd);
  return current;
}

Result<TempFile> CreateTempFile(const std::string& directory) {
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return LastFailure();
  // A file under a temporary name keeps a descriptor of the directory of its
  // own: this one is needed no longer.
  Result<NewFile> made = NewFile::Make(dir_fd, 0600, true);
  close(dir_fd);
  if (!made) return made.failure();
  if (made->Fd() > 0xFFFF) return Failure{EMFILE};
  const std::string* name = made->TemporaryName();
  TempFile temp;
  temp.path = name != nullptr ? JoinHostPath(directory, *name) : directory;
  temp.handle = static_cast<FileHandle>(made->Fd());
  temp.file = std::move(*made);
  return temp;
}

Status RemoveTempFile(TempFile& file) {
  return file.file.Close();
}

}  // namespace kestra
