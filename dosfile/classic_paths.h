// The classic command line's destination, named the DOS way.
//
// The host has one drive, C:, whose root is "/". Paths are code page 936 bytes
// with "\" or "/" between components, may start with "C:" and may be relative
// to the current directory (the process's working directory). Lookup is
// case-insensitive like DOS: an exact match wins, otherwise the one entry that
// matches with ASCII letters folded. Every service returns its outcome; a
// failure carries the errno that explains it.
#pragma once

#include "text/result.h"
#include "text/short_string.h"

namespace kestra {

// The one drive there is.
inline constexpr char kClassicDrive = 'C';

// Makes the directory path names, one level; EEXIST for an existing entry.
Status MakeClassicDirectory(const ShortString& path);

// "C:\..." for an existing or creatable path: links resolved, every name as
// the host spells it. ENAMETOOLONG where that does not fit 255 bytes, as a
// cut path would name another directory.
Result<ShortString> ClassicFullPath(const ShortString& path);

}  // namespace kestra
