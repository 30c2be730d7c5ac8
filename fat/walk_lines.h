// Console lines both walks of the FAT12 reader share.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/short_string.h"

namespace kestra {

// The colour of an entry's line: light green, then yellow for read-only, light
// cyan for hidden and light red for system, each later one winning.
int EntryColor(std::uint16_t attributes);

// Two blanks, then what + path in light red; light grey afterwards.
void WriteProblemLine(std::string_view what, const ShortString& path);

// The one line for boot parameters that describe no possible disk.
void WriteBadLayoutLine();

}  // namespace kestra
