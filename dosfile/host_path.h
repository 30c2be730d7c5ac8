// How a program path (code page 936 bytes, DOS syntax) names an entry of the
// host's file system, and how host names come back as program text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestra {

// A program path cut into its parts.
struct DosPathParts {
  bool absolute = false;                // starts at the root ("\" or "/")
  bool trailing_separator = false;      // ends with "\" or "/"
  std::vector<std::string> components;  // code page 936 bytes; "." and ".." kept
};

// Splits at "\" and "/" (the byte after a GBK lead byte is never a separator)
// and drops empty components. False for an empty path, a path on a drive
// other than C: or a path holding a zero byte.
bool ParseDosPath(std::string_view path, DosPathParts& parts);

// The host path a program path leads to (see ResolveDosPath); the path's
// host form as it stands where it leads nowhere.
std::string HostPathOfDos(std::string_view path);

// Cuts a path before its last component: dir keeps the drive and the
// separator ("C:", "SUB\", "\"), last is what follows.
void SplitLastComponent(std::string_view path, std::string_view& dir, std::string_view& last);

// Where a program path leads on the host.
struct HostPath {
  std::string dir;      // host path of the directory holding the entry
  std::string name;     // host name of the entry in dir; empty when the path names dir itself
  std::string given;    // the last component as written, in host form
  bool exists = false;  // dir holds an entry called name (true when name is empty)

  // dir joined with name.
  std::string Full() const;
};

// Resolves each component case-insensitively (see FindEntryName). Relative
// paths stay relative to the current directory. False when the path cannot be
// parsed or a directory before the last component is missing; a missing last
// component is no failure (exists is false and name is the name as given).
bool ResolveDosPath(std::string_view path, HostPath& result);

// The entry of dir called name: the exact name when it exists, otherwise the
// entry equal to it with ASCII letters folded (the first in byte order when
// several are). False when there is none.
bool FindEntryName(const std::string& dir, const std::string& name, std::string& found);

// Host path joined with one more component.
std::string JoinHostPath(const std::string& dir, const std::string& name);

// True when the program form of a host name leads back to exactly that name:
// no backslash in it and its conversion to code page 936 and back is exact.
bool NameableInDos(const std::string& host_name);

// A host name (one component, UTF-8) of at most max_bytes:
// unchanged when it does, else shortened between two characters, keeping
// its extension (from the last dot) where that leaves room for the rest.
// With number 2 or more, "~number" goes before the extension ("README~2.TXT")
// and the name is shortened to leave room for it.
std::string FitHostName(std::string_view name, std::size_t max_bytes, unsigned number = 0);

// True when a program name would be read as a drive ("X:...").
bool LooksLikeDrive(std::string_view program_name);

// An absolute host path as program text: components converted to code page
// 936 and joined by "\", without a leading one ("" for "/"). False when a
// component cannot be named in program text or the text would not fit in a
// short string.
bool HostToDosDirectory(const std::string& absolute, std::string& text);

}  // namespace kestra
