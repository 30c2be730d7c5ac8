/*
 * Picks entry colours and writes problem lines, putting light grey back after each red line so
 * that later output does not inherit the red.
 */
#include "fat/walk_lines.h"

#include "console/console.h"
#include "dosfile/attributes.h"

namespace kestra {

int EntryColor(std::uint16_t attributes) {
  int color = kLightGreen;
  // Separate tests, not a chain of else: read-only and hidden together end as light cyan.
  if ((attributes & kAttrReadOnly) != 0) color = kYellow;
  if ((attributes & kAttrHidden) != 0) color = kLightCyan;
  if ((attributes & kAttrSystem) != 0) color = kLightRed;
  return color;
}

void WriteProblemLine(std::string_view what, const ShortString& path) {
  Write("  ");
  TextColor(kLightRed);
  Write(what);
  WriteLine(path.view());
  TextColor(kLightGray);
}

void WriteBadLayoutLine() {
  Write("  ");
  TextColor(kLightRed);
  WriteLine("Bad boot sector: impossible disk layout!");
  TextColor(kLightGray);
}

}  // namespace kestra
