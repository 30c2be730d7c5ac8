/*
 * Turns DOS paths in code page 936 into host paths, and host names back into DOS text.
 * ParseDosPath cuts the bytes into components; ResolveDosPath walks them from the root or the
 * working directory, converts each to host form, looks names up on disk and leaves a HostPath that
 * the directory services act on. HostToDosDirectory goes the other way. Nothing is kept between
 * calls, so an answer holds only while the directories stay as they were. The last part fits the
 * same functions to the pattern search and the temporary directory.
 */
#include "report/classic_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "host/codepage.h"
#include "host/host_path.h"
#include "text/ascii.h"
#include "text/gbk_bytes.h"
#include "text/name_pattern.h"
#include "text/string_helpers.h"
#include "write/temp_files.h"

namespace kestra {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Length of the drive prefix ("C:") at the start of path, 0 when there is none.
std::size_t DrivePrefixLength(std::string_view path) {
  return (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) ? 2 : 0;
}

}  // namespace

bool ParseDosPath(std::string_view path, DosPathParts& parts) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  DosPathParts parsed;
  if (DrivePrefixLength(path) != 0) {
    if (UpperAscii(path[0]) != 'C') return false;
    // Absolute is judged after the drive is gone: "C:\SUB" starts at the root, "C:SUB" is
    // relative, and "C:" alone has no components and so means the current directory.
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
    // A character is taken whole, because its second byte can have the value of a backslash; the
    // loop's own ++i steps over its last byte.
    const std::size_t bytes = GbkCharBytes(path, i);
    current += path.substr(i, bytes);
    i += bytes - 1;
  }
  if (!current.empty()) parsed.components.push_back(current);
  // The flag is set anew for every character, so here it tells of the last one: "SUB\\" gives the
  // one component SUB and true.
  parsed.trailing_separator = after_separator;
  parts = parsed;
  return true;
}

void SplitLastComponent(std::string_view path, std::string_view& dir, std::string_view& last) {
  // Starting behind the drive makes "C:A.IMG" split into "C:" and "A.IMG". Both results are views
  // into path and live no longer than its bytes.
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

bool ResolveDosPath(std::string_view path, HostPath& result) {
  DosPathParts parts;
  if (!ParseDosPath(path, parts)) return false;
  // JoinHostPath drops a "." in front, so "SUB\A" ends as dir "SUB" and name "A", without "./".
  std::string dir = parts.absolute ? "/" : ".";
  for (std::size_t i = 0; i < parts.components.size(); ++i) {
    const std::string name = GbkToHost(parts.components[i]);
    // Checked after the conversion, since a slash or zero byte in the host form would make the
    // host read another path than this one component.
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
    const bool last = i + 1 == parts.components.size();
    if (name == "." || name == "..") {
      // ".." is left for the host to resolve, so behind a link it means the parent of the link's
      // target. "SUB\.." gives "SUB/.." and ends below the loop with an empty name.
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
  // Conversion comes before the backslashes are replaced: done on the raw bytes, the replacement
  // could hit the second byte of a character. A drive prefix stays in the text.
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
  // Written only on success, so a refused path leaves the caller's text as it was. "/home/a" gives
  // "home\a".
  text = joined;
  return true;
}

namespace {

// Where a path leads; ENOENT when it cannot be parsed or a directory on the
// way is missing.
Result<HostPath> Resolve(const ShortString& path) {
  HostPath entry;
  if (!ResolveDosPath(path.view(), entry)) return Failure{ENOENT};
  return entry;
}

}  // namespace

Status MakeClassicDirectory(const ShortString& path) {
  auto entry = Resolve(path);
  if (!entry) return entry.failure();
  if (entry->exists) return Failure{EEXIST};
  // Resolve has already required the parent directory to exist, so one mkdir is enough.
  return StatusOf(mkdir(entry->Full().c_str(), 0777));
}

Result<ShortString> ClassicFullPath(const ShortString& path) {
  auto entry = Resolve(path);
  if (!entry) return entry.failure();
  // Only the directory goes through realpath, as the last component need not exist yet. The buffer
  // is malloc's and has to be freed here.
  char* real = realpath(entry->dir.c_str(), nullptr);
  if (real == nullptr) return LastFailure();
  std::string absolute = real;
  std::free(real);
  if (!entry->name.empty()) absolute = JoinHostPath(absolute, entry->name);
  std::string directory;
  if (!HostToDosDirectory(absolute, directory)) return Failure{ENAMETOOLONG};
  const std::string text = std::string(1, kClassicDrive) + ":\\" + directory;
  // The length is tested again with the drive in front: 253 bytes pass HostToDosDirectory, but
  // "C:\" makes them 256.
  if (text.size() > ShortString::kMaxLength) return Failure{ENAMETOOLONG};
  return ShortString(text);
}

namespace {

std::string ClassicSearchName(const std::string& host_name) {
  if (!NameableInDos(host_name)) return "";
  std::string program_name = HostToGbk(host_name);
  // A host file called "A:B" would be read back as a path on drive A, so it gets the empty name
  // too.
  return LooksLikeDrive(program_name) ? "" : program_name;
}

std::string ClassicSearchPattern(std::string_view host_pattern) {
  return HostToGbk(host_pattern);
}

std::optional<std::string> ClassicTempValue(const std::string& value) {
  HostPath entry;
  if (value.empty() || !ResolveDosPath(HostToGbk(value), entry) || !entry.exists) {
    return std::nullopt;
  }
  return entry.Full();
}

}  // namespace

Result<HostDir> OpenClassicDirectory(const ShortString& path) {
  HostPath entry;
  // ResolveDosPath succeeds even when the last component is missing, so exists needs its own test.
  if (!ResolveDosPath(path.view(), entry) || !entry.exists) return Failure{ENOENT};
  return HostDir::OpenHostPath(entry.Full());
}

const NameForm kClassicSearch{ClassicSearchName, ClassicSearchPattern, MatchesPattern};

std::string ClassicTempDirectory() {
  return TempDirectory(ClassicTempValue);
}

}  // namespace kestra
