// What the command line asked for, set once by the entry and read by the driver.
#pragma once

#include <string_view>

#include "text/short_string.h"

namespace kestra {

extern char StartDrive;          // drive current at start
extern ShortString StartDir;     // "C:\" + the directory current at start
extern ShortString ImageDrive;   // drive of the image pattern, e.g. "C:"
extern ShortString ImageDir;     // directory part of the image argument
extern ShortString ImageName;    // name part of the pattern; "*" when empty
extern ShortString ImageExt;     // extension with its dot; ".IMG" when empty
extern ShortString DestPath;     // full destination path with drive
extern ShortString Switches;     // every switch argument joined, upper case

// A switch is on when its two-character text ("/S", "/L", "/D", "/C") occurs
// anywhere in Switches, so "/LIST" counts as /L and "/SL" only as /S.
inline bool SwitchOn(std::string_view two_chars) {
  return Switches.Contains(two_chars);
}

void ResetRunSettings();

}  // namespace kestra
