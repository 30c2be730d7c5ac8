// The private directory of one fuzzing process: made under the system's
// temporary folder on the first input, removed when the process ends.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kestra {

inline std::filesystem::path& PrivateDirPath() {
  static std::filesystem::path dir;
  return dir;
}

inline void RemovePrivateDir() {
  std::error_code ignored;
  std::filesystem::remove_all(PrivateDirPath(), ignored);
}

// prefix names the directory ("kestra-fuzz" gives kestra-fuzz-XXXXXX);
// prepare fills it once, right after it is made.
inline const std::filesystem::path& PrivateDir(const char* prefix,
                                               void (*prepare)(const std::filesystem::path&)) {
  static const bool made = [&] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "%s: cannot make the private directory\n", prefix);
      std::abort();
    }
    PrivateDirPath() = std::filesystem::canonical(pattern);
    prepare(PrivateDirPath());
    // Registered once the path exists, so it runs before the path is destroyed.
    std::atexit(RemovePrivateDir);
    return true;
  }();
  static_cast<void>(made);
  return PrivateDirPath();
}

}  // namespace kestra
