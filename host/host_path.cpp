#include "host/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "text/ascii.h"

namespace kestra {

namespace {

// Host names are UTF-8, where no byte of a multi-byte character is an ASCII
// letter, so folding byte by byte folds exactly the ASCII letters.
bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool HasAsciiLetter(std::string_view text) {
  for (const char c : text) {
    if (IsAsciiLetter(c)) return true;
  }
  return false;
}

// The spelling that wins among several: the first in byte order.
bool BestSpelling(const std::vector<std::string>& spellings, std::string& found) {
  if (spellings.empty()) return false;
  found = *std::min_element(spellings.begin(), spellings.end());
  return true;
}

// The entry of dir equal to name with ASCII letters folded, read afresh.
bool ScanForSpelling(const std::string& dir, const std::string& name, std::string& found) {
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return false;
  std::vector<std::string> same;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view candidate = entry->d_name;
    if (EqualFolded(candidate, name)) same.emplace_back(candidate);
  }
  closedir(stream);
  return BestSpelling(same, found);
}

}  // namespace

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinHostPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool FindEntryName(const std::string& dir, const std::string& name, std::string& found) {
  struct stat st;
  if (lstat(JoinHostPath(dir, name).c_str(), &st) == 0) {
    found = name;
    return true;
  }
  if (!HasAsciiLetter(name)) return false;  // no other spelling can exist
  // Another spelling can only be found by reading the whole directory; this
  // keeps nothing between look-ups, so no other process's change goes unseen.
  return ScanForSpelling(dir, name, found);
}

}  // namespace kestra
