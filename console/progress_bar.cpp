#include "console/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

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

// Every bar is drawn on the process's one screen, so they share one pace: a
// run opens a bar for each file, often thousands of them a second.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
RedrawPace process_pace;

}  // namespace

RedrawPace::RedrawPace(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

bool RedrawPace::Take(bool forced) {
  constexpr Clock::rep kNever = Clock::duration::min().count();
  const Clock::rep now = now_().time_since_epoch().count();
  const Clock::rep last = last_.load(std::memory_order_relaxed);
  if (!forced && last != kNever && now - last < kInterval.count()) return false;
  last_.store(now, std::memory_order_relaxed);
  return true;
}

RedrawPace& ProcessRedrawPace() {
  return process_pace;
}

void ProgressBar::DrawFrame() {
  PlaceCursor(kFrameColumn, row_);
  TextColor(kLightMagenta);
  Write("|" + std::string(static_cast<std::size_t>(fill_width_), '-') + "|");
  TextColor(kLightGray);
}

// The screen ends as if the fill had been drawn from its start: the cells
// drawn before are blanks on green already, except under the percentage,
// which is drawn again over them (neither width nor percentage ever shrinks).
void ProgressBar::DrawFillAndPercentage(int width, int percent) {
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
  Write(std::to_string(percent) + "%");
  TextColor(kLightGray);
  percent_drawn_ = percent;
}

// A plain stream cannot go back over its line, so there the bar is not drawn.
// On a terminal the frame may have to wait for the pace; the colours are left
// as drawing it would leave them.
void ProgressBar::Open() {
  fill_width_ = ConsoleDrawsInPlace() ? FillWidthFor(ConsoleColumns()) : 0;
  if (fill_width_ < kNarrowestFill) {
    fill_width_ = 0;
    return;
  }
  row_ = CursorRow();
  fill_drawn_ = -1;
  percent_drawn_ = -1;
  stepped_ = false;
  paced_ = ActiveConsole().LimitsRedraws();
  frame_waiting_ = paced_ && !pace_->Take(false);
  if (frame_waiting_) {
    TextColor(kLightGray);
  } else {
    DrawFrame();
  }
}

// Nothing but the bar's own steps draws while it is open, and Close deletes
// its row, so a step left out changes no screen the user is left with; the
// last state of a bar that completes is always drawn.
void ProgressBar::Step(int width, int percent, bool forced) {
  stepped_ = true;
  if (paced_) {
    if (!frame_waiting_ && width == fill_drawn_ && percent == percent_drawn_) return;
    if (!pace_->Take(forced)) return;
    if (frame_waiting_) DrawFrame();
    frame_waiting_ = false;
  }
  DrawFillAndPercentage(width, percent);
}

void ProgressBar::Show(double fraction) {
  if (fill_width_ == 0) return;
  const double f = Clamped(fraction);
  Step(Rounded(f * fill_width_), Rounded(f * 100), f >= 1);
}

void ProgressBar::Full() {
  if (fill_width_ == 0) return;
  Step(fill_width_, 100, true);
}

void ProgressBar::Close() {
  if (fill_width_ == 0) return;
  fill_width_ = 0;
  // A first step drawn would have left the background black, and the row
  // coming in at the bottom takes it.
  if (stepped_ && fill_drawn_ < 0) TextBackground(kBlack);
  DeleteLine();
  PlaceCursor(1, row_);
}

}  // namespace kestra
