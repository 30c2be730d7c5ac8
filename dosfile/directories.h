// Drives, directories, attributes and path forms.
//
// The host has one drive, C:, whose root is "/". Paths are code page 936 bytes
// with "\" or "/" between components, may start with "C:" and may be relative
// to the current directory (the process's working directory). Lookup is
// case-insensitive like DOS: an exact match wins, otherwise the one entry that
// matches with ASCII letters folded. Every service that "sets" the flag sets
// DosfLastOk and leaves its output arguments unchanged on failure.
#pragma once

#include <cstdint>

#include "text/short_string.h"

namespace kestra {

// Makes a drive current; any letter but C changes nothing. Flag untouched.
void DosfSelectDrive(char letter);
// Always 'C'. Flag untouched.
char DosfCurrentDrive();

void DosfMkDir(const ShortString& path);  // fails for an existing directory
void DosfRmDir(const ShortString& path);  // fails unless empty
void DosfChDir(const ShortString& path);
void DosfDelete(const ShortString& path);  // one regular file; fails when read-only
void DosfGetAttr(const ShortString& path, std::uint16_t& attributes);
void DosfSetAttr(const ShortString& path, std::uint16_t attributes);
// drive 0 = current, 3 = C:. The directory without drive and leading "\",
// components joined by "\", empty at the root.
void DosfGetCurDir(std::uint8_t drive, ShortString& path);
void DosfRename(const ShortString& old_path, const ShortString& new_path);
// "C:\..." for an existing or creatable path; result holds the input on failure
// and may be the same variable as path.
void DosfFullPath(const ShortString& path, ShortString& result);
void DosfShortPath(const ShortString& path, ShortString& result);
void DosfLongPath(const ShortString& path, ShortString& result);

// The current directory held open: a way back to it that does not depend on
// its path, which a deep directory may not have in a short string. (Linux
// only; DOS paths always fit.)
struct DirMark {
  int fd = -1;
};
// Marks the current directory; sets the flag.
void DosfMarkCurDir(DirMark& mark);
// Makes the marked directory current again; sets the flag.
void DosfReturnToMark(const DirMark& mark);
// Lets the mark go; flag untouched.
void DosfReleaseMark(DirMark& mark);

}  // namespace kestra
