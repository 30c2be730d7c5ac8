#include "dosfile/host_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/codepage.h"
#include "text/ascii.h"
#include "text/gbk_bytes.h"
#include "text/short_string.h"
#include "text/string_helpers.h"
#include "text/utf8.h"

namespace kestra {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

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

// Length of the drive prefix ("C:") at the start of path, 0 when there is none.
std::size_t DrivePrefixLength(std::string_view path) {
  return (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) ? 2 : 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

bool ParseDosPath(std::string_view path, DosPathParts& parts) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  DosPathParts parsed;
  if (DrivePrefixLength(path) != 0) {
    if (UpperAscii(path[0]) != 'C') return false;
    path.remove_prefix(2);
  }
  parsed.absolute = !path.empty() && IsSeparator(path[0]);
  std::string current;
  bool after_separator = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    after_separator = IsSeparator(c);
    if (after_separator) {
      if (!current.empty()) parsed.components.push_back(current);
      current.clear();
      continue;
    }
    const std::size_t bytes = GbkCharBytes(path, i);
    current += path.substr(i, bytes);
    i += bytes - 1;
  }
  if (!current.empty()) parsed.components.push_back(current);
  parsed.trailing_separator = after_separator;
  parts = parsed;
  return true;
}

void SplitLastComponent(std::string_view path, std::string_view& dir, std::string_view& last) {
  std::size_t head = DrivePrefixLength(path);
  for (std::size_t i = head; i < path.size(); ++i) {
    if (IsSeparator(path[i])) head = i + 1;
    i += GbkCharBytes(path, i) - 1;  // a trail byte is never a separator
  }
  dir = path.substr(0, head);
  last = path.substr(head);
}

std::string HostPath::Full() const {
  return name.empty() ? dir : JoinHostPath(dir, name);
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

bool ResolveDosPath(std::string_view path, HostPath& result) {
  DosPathParts parts;
  if (!ParseDosPath(path, parts)) return false;
  std::string dir = parts.absolute ? "/" : ".";
  for (std::size_t i = 0; i < parts.components.size(); ++i) {
    const std::string name = GbkToHost(parts.components[i]);
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
    const bool last = i + 1 == parts.components.size();
    if (name == "." || name == "..") {
      if (name == "..") dir = JoinHostPath(dir, "..");
      continue;
    }
    std::string found;
    const bool exists = FindEntryName(dir, name, found);
    if (last) {
      result = HostPath{dir, exists ? found : name, name, exists};
      return true;
    }
    if (!exists || !IsDirectory(JoinHostPath(dir, found))) return false;
    dir = JoinHostPath(dir, found);
  }
  // The path names a directory itself: the root, the current one, "..".
  if (!IsDirectory(dir)) return false;
  result = HostPath{dir, "", "", true};
  return true;
}

std::string HostPathOfDos(std::string_view path) {
  HostPath resolved;
  if (ResolveDosPath(path, resolved)) return resolved.Full();
  std::string host = GbkToHost(path);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

bool NameableInDos(const std::string& host_name) {
  if (host_name.empty() || host_name.find('\\') != std::string::npos) return false;
  return GbkToHost(HostToGbk(host_name)) == host_name;
}

namespace {

// The longest head of text of at most max_bytes, cut between two characters.
std::string_view HeadFitting(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + Utf8CharBytes(text, end);
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

}  // namespace

std::string FitHostName(std::string_view name, std::size_t max_bytes, unsigned number) {
  const std::string tag = number >= 2 ? "~" + std::to_string(number) : std::string();
  if (tag.empty() && name.size() <= max_bytes) return std::string(name);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = name.substr(dot);
  const std::size_t tail = tag.size() + extension.size();
  // An extension that leaves no room for half the name is no extension.
  if (tail > max_bytes / 2) return std::string(HeadFitting(name, max_bytes - tag.size())) + tag;
  return std::string(HeadFitting(base, max_bytes - tail)) + tag + std::string(extension);
}

bool LooksLikeDrive(std::string_view program_name) {
  return DrivePrefixLength(program_name) != 0;
}

bool HostToDosDirectory(const std::string& absolute, std::string& text) {
  std::string joined;
  std::size_t start = 0;
  while (start < absolute.size()) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    const std::string component = absolute.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (!NameableInDos(component)) return false;
    if (!joined.empty()) joined += '\\';
    joined += HostToGbk(component);
    // Deep below, the rest of the path would only be converted to be refused.
    if (joined.size() > ShortString::kMaxLength) return false;
  }
  text = joined;
  return true;
}

}  // namespace kestra
