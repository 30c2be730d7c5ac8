#include "console/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "console/console.h"

namespace kestra {

namespace {

constexpr int kFrameColumn = 2;
constexpr int kFillColumn = 3;
constexpr int kFillWidth = 74;
constexpr int kPercentColumn = 38;
constexpr char kFrame[] =
    "|--------------------------------------------------------------------------|";
static_assert(sizeof kFrame - 1 == kFillWidth + 2);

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
  PlaceCursor(kPercentColumn, row_);
  TextColor(kLightMagenta);
  Write(percentage);
  TextColor(kLightGray);
}

// A plain stream cannot go back over its line, so there the bar is not drawn.
void ProgressBar::Open() {
  if (!ConsoleDrawsInPlace()) return;
  row_ = CursorRow();
  fill_drawn_ = -1;
  PlaceCursor(kFrameColumn, row_);
  TextColor(kLightMagenta);
  Write(kFrame);
  TextColor(kLightGray);
}

void ProgressBar::Show(double fraction) {
  if (!ConsoleDrawsInPlace()) return;
  const double f = Clamped(fraction);
  DrawFillAndPercentage(Rounded(f * kFillWidth), (std::to_string(Rounded(f * 100)) + "%").c_str());
}

void ProgressBar::Full() {
  if (!ConsoleDrawsInPlace()) return;
  DrawFillAndPercentage(kFillWidth, "100%");
}

void ProgressBar::Close() {
  if (!ConsoleDrawsInPlace()) return;
  DeleteLine();
  PlaceCursor(1, row_);
}

}  // namespace kestra
