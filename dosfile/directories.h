// Drives, directories, attributes and path forms.
//
// The host has one drive, C:, whose root is "/". Paths are code page 936 bytes
// with "\" or "/" between components, may start with "C:" and may be relative
// to the current directory (the process's working directory). Lookup is
// case-insensitive like DOS: an exact match wins, otherwise the one entry that
// matches with ASCII letters folded. Every service returns its outcome; a
// failure carries the errno that explains it.
#pragma once

#include <cstdint>

#include "text/result.h"
#include "text/short_string.h"

namespace kestra {

// Makes a drive current; any letter but C changes nothing.
void DosfSelectDrive(char letter);
// Always 'C'.
char DosfCurrentDrive();

Status DosfMkDir(const ShortString& path);  // EEXIST for an existing entry
Status DosfRmDir(const ShortString& path);  // fails unless empty
// Changes the process's directory: only the classic command line's start
// directory needs that; everything else works relative to directories it holds.
Status DosfChDir(const ShortString& path);
// One regular file; EACCES when it is read-only.
Status DosfDelete(const ShortString& path);
Result<std::uint16_t> DosfGetAttr(const ShortString& path);
Status DosfSetAttr(const ShortString& path, std::uint16_t attributes);
// drive 0 = current, 3 = C:. The directory without drive and leading "\",
// components joined by "\", empty at the root.
Result<ShortString> DosfGetCurDir(std::uint8_t drive);
Status DosfRename(const ShortString& old_path, const ShortString& new_path);
// "C:\..." for an existing or creatable path.
Result<ShortString> DosfFullPath(const ShortString& path);
Result<ShortString> DosfShortPath(const ShortString& path);
Result<ShortString> DosfLongPath(const ShortString& path);

}  // namespace kestra
