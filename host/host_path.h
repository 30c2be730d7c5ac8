// Host paths, and names looked up the way a user who types them expects:
// the exact name, or the entry equal to it with ASCII letters folded.
#pragma once

#include <string>

namespace kestra {

// The entry of dir called name: the exact name when it exists, otherwise the
// entry equal to it with ASCII letters folded (the first in byte order when
// several are). False when there is none.
bool FindEntryName(const std::string& dir, const std::string& name, std::string& found);

// Host path joined with one more component.
std::string JoinHostPath(const std::string& dir, const std::string& name);

// True when path names a directory (links followed).
bool IsDirectory(const std::string& path);

}  // namespace kestra
