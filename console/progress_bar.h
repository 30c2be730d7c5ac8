// The one-line progress bar of conversions and file extraction, drawn on the
// active console.
#pragma once

namespace kestra {

class ProgressBar {
 public:
  // Opens the bar on the cursor's row: the 76-character frame from column 2,
  // narrower in a window of fewer than 80 columns (the fill six less than the
  // window; none at all below 12 columns).
  void Open();
  // Fill of round(f x 74) blanks (of the narrower fill's width) and the
  // percentage round(f x 100), ties to even; a fraction outside 0 to 1 shows
  // as the nearer end.
  void Show(double fraction);
  // The whole fill and "100%".
  void Full();
  // Deletes the bar's row and leaves the cursor in column 1 of it.
  void Close();

 private:
  void DrawFillAndPercentage(int width, const char* percentage);

  // The console row the open bar stands on.
  int row_ = 0;
  // How many blanks of the fill the open bar shows, -1 before its first
  // drawing step: a file extracted cluster by cluster asks for a drawing
  // after every cluster, and most of them add a few cells to the fill, or none.
  int fill_drawn_ = -1;
  // The fill's width while the bar is open; 0 when nothing is drawn.
  int fill_width_ = 0;
};

}  // namespace kestra
