// The classic command line's paths, named the DOS way, and how host names
// come back as its text.
//
// The host has one drive, C:, whose root is "/". Paths are code page 936 bytes
// with "\\" or "/" between components, may start with "C:" and may be relative
// to the current directory (the process's working directory). Lookup is
// case-insensitive like DOS: an exact match wins, otherwise the one entry that
// matches with ASCII letters folded. Every service returns its outcome; a
// failure carries the errno that explains it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/name_pattern.h"
#include "text/result.h"
#include "text/short_string.h"
#include "write/host_dir.h"

namespace kestra {

// The one drive there is.
inline constexpr char kClassicDrive = 'C';

// Makes the directory path names, one level; EEXIST for an existing entry.
Status MakeClassicDirectory(const ShortString& path);

// "C:\..." for an existing or creatable path: links resolved, every name as
// the host spells it. ENAMETOOLONG where that does not fit 255 bytes, as a
// cut path would name another directory.
Result<ShortString> ClassicFullPath(const ShortString& path);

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

// True when the program form of a host name leads back to exactly that name:
// no backslash in it and its conversion to code page 936 and back is exact.
bool NameableInDos(const std::string& host_name);

// True when a program name would be read as a drive ("X:...").
bool LooksLikeDrive(std::string_view program_name);

// An absolute host path as program text: components converted to code page
// 936 and joined by "\", without a leading one ("" for "/"). False when a
// component cannot be named in program text or the text would not fit in a
// short string.
bool HostToDosDirectory(const std::string& absolute, std::string& text);

// Opens the existing directory a classic path names; links in it are
// followed: the directory the user names is the user's choice.
Result<HostDir> OpenClassicDirectory(const ShortString& path);

// How the classic command line searches: patterns and the order of matches
// in code page 936, and names it could not name again left out.
extern const NameForm kClassicSearch;

// The temporary directory as the classic command line finds it: TMP, TEMP
// and TMPDIR read as classic paths ("C:\\TMP", "tmp" or "/var/tmp", relative
// to the current directory, letters folded where the exact name is missing).
std::string ClassicTempDirectory();

}  // namespace kestra
