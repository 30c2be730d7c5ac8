// Transitional: the bar calls of the converters and the extraction until
// they report progress instead. Goes away with them.
#pragma once

#include "console/progress_bar.h"

namespace kestra {

inline ProgressBar& TransitionalBar() {
  static ProgressBar bar;
  return bar;
}
inline void ProgressBarOpen() { TransitionalBar().Open(); }
inline void ProgressBarShow(double fraction) { TransitionalBar().Show(fraction); }
inline void ProgressBarFull() { TransitionalBar().Full(); }
inline void ProgressBarClose() { TransitionalBar().Close(); }

}  // namespace kestra
