#include "formats/progress_bar.h"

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

// The console row the open bar stands on.
int BarRow = 0;

// How many blanks of the fill the open bar shows, -1 before its first
// drawing step: a file extracted cluster by cluster asks for a drawing after
// every cluster, and most of them add a few cells to the fill, or none.
int FillDrawn = -1;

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

// The screen ends as if the fill had been drawn from its start: the cells
// drawn before are blanks on green already, except under the percentage,
// which is drawn again over them (neither width nor percentage ever shrinks).
void DrawFillAndPercentage(int width, const std::string& percentage) {
  // The first step also leaves the background black, whatever the frame was
  // drawn on; every later one finds it so.
  if (width > FillDrawn) {
    PlaceCursor(kFillColumn + std::max(FillDrawn, 0), BarRow);
    TextBackground(kLightGreen);
    Write(std::string(static_cast<std::size_t>(width - std::max(FillDrawn, 0)), ' '));
    TextBackground(kBlack);
    FillDrawn = width;
  }
  PlaceCursor(kPercentColumn, BarRow);
  TextColor(kLightMagenta);
  Write(percentage);
  TextColor(kLightGray);
}

}  // namespace

// A plain stream cannot go back over its line, so there the bar is not drawn.
void ProgressBarOpen() {
  if (!ConsoleDrawsInPlace()) return;
  BarRow = CursorRow();
  FillDrawn = -1;
  PlaceCursor(kFrameColumn, BarRow);
  TextColor(kLightMagenta);
  Write(kFrame);
  TextColor(kLightGray);
}

void ProgressBarShow(double fraction) {
  if (!ConsoleDrawsInPlace()) return;
  const double f = Clamped(fraction);
  DrawFillAndPercentage(Rounded(f * kFillWidth), std::to_string(Rounded(f * 100)) + "%");
}

void ProgressBarFull() {
  if (!ConsoleDrawsInPlace()) return;
  DrawFillAndPercentage(kFillWidth, "100%");
}

void ProgressBarClose() {
  if (!ConsoleDrawsInPlace()) return;
  DeleteLine();
  PlaceCursor(1, BarRow);
}

}  // namespace kestra
