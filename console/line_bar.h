// The progress bar of the Linux console: drawn on the cursor's row and
// cleared from it, never placed by row number, and drawn again to fit when
// the window changes its size.
#pragma once

#include "console/progress_bar.h"

namespace kestra {

class LineBar {
 public:
  explicit LineBar(RedrawPace& pace = ProcessRedrawPace()) : pace_(&pace) {}

  // The bar comes with its first step: a file copied in one go shows none.
  void Open();
  // " |" and round(f x width) filled cells of the frame, "|" and the
  // percentage round(f x 100), the cursor back in column 1; a fraction
  // outside 0 to 1 shows as the nearer end.
  void Show(double fraction);
  // Clears the bar's row (and any row a narrower window wrapped it onto);
  // the cursor stays in column 1 of it.
  void Close();

 private:
  void Draw();

  RedrawPace* pace_;
  bool open_ = false;
  bool drawn_ = false;
  int percent_ = -1;  // what the bar shows, -1 before its first drawing
  int filled_ = -1;
  double fraction_ = 0;
};

// The frame's inner width in a window of columns: room for the margin,
// both ends and " 100%"; 0 where that leaves less than 6 cells.
int LineBarWidth(int columns);

}  // namespace kestra
