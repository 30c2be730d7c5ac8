#include "console/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "console/console.h"

namespace kestra {

namespace {

constexpr int kFrameColumn = 2;
constexpr int kFillColumn = 3;
constexpr int kFullFillWidth = 74;
// The frame keeps the margins it has in 80 columns: one column before it and
// three after, so it never reaches the last column, where a terminal wraps.
constexpr int kMarginColumns = 6;
// Narrower than this, "100%" would not fit inside the frame: no bar.
constexpr int kNarrowestFill = 6;

// The fill's width in a window of columns: 74 in 80 columns or more.
int FillWidthFor(int columns) {
  return std::min(kFullFillWidth, columns - kMarginColumns);
}

// A fraction beyond the range (a converter whose data outruns the size its
// header states) shows as the nearest end of the bar.
double Clamped(double fraction) {
  if (!(fraction > 0)) return 0;
  return fraction < 1 ? fraction : 1;
}

// Nearest integer, an exact half to the even neighbour (the default
// floating-point rounding mode).
int Rounded(double value) {
  return static_cast<int>(std::nearbyint(value));
}

}  // namespace

// The screen ends as if the fill had been drawn from its start: the cells
// drawn before are blanks on green already, except under the percentage,
// which is drawn again over them (neither width nor percentage ever shrinks).
void ProgressBar::DrawFillAndPercentage(int width, const char* percentage) {
  // The first step also leaves the background black, whatever the frame was
  // drawn on; every later one finds it so.
  if (width > fill_drawn_) {
    PlaceCursor(kFillColumn + std::max(fill_drawn_, 0), row_);
    TextBackground(kLightGreen);
    Write(std::string(static_cast<std::size_t>(width - std::max(fill_drawn_, 0)), ' '));
    TextBackground(kBlack);
    fill_drawn_ = width;
  }
  // In the middle of the fill: column 38 of the full bar.
  PlaceCursor(kFillColumn + fill_width_ / 2 - 2, row_);
  TextColor(kLightMagenta);
  Write(percentage);
  TextColor(kLightGray);
}

// A plain stream cannot go back over its line, so there the bar is not drawn.
void ProgressBar::Open() {
  fill_width_ = ConsoleDrawsInPlace() ? FillWidthFor(ConsoleColumns()) : 0;
  if (fill_width_ < kNarrowestFill) {
    fill_width_ = 0;
    return;
  }
  row_ = CursorRow();
  fill_drawn_ = -1;
  PlaceCursor(kFrameColumn, row_);
  TextColor(kLightMagenta);
  Write("|" + std::string(static_cast<std::size_t>(fill_width_), '-') + "|");
  TextColor(kLightGray);
}

void ProgressBar::Show(double fraction) {
  if (fill_width_ == 0) return;
  const double f = Clamped(fraction);
  DrawFillAndPercentage(Rounded(f * fill_width_), (std::to_string(Rounded(f * 100)) + "%").c_str());
}

void ProgressBar::Full() {
  if (fill_width_ == 0) return;
  DrawFillAndPercentage(fill_width_, "100%");
}

void ProgressBar::Close() {
  if (fill_width_ == 0) return;
  fill_width_ = 0;
  DeleteLine();
  PlaceCursor(1, row_);
}

}  // namespace kestra
