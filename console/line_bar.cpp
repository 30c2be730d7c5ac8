#include "console/line_bar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "console/console.h"

namespace kestra {

namespace {

constexpr int kWidest = 70;
constexpr int kNarrowest = 6;
// " |", "|", " 100%" and the last column, which a terminal wraps at.
constexpr int kAroundFill = 9;

}  // namespace

int LineBarWidth(int columns) {
  const int width = std::min(kWidest, columns - kAroundFill);
  return width < kNarrowest ? 0 : width;
}

void LineBar::Open() {
  open_ = ConsoleDrawsInPlace();
  drawn_ = false;
  percent_ = -1;
  filled_ = -1;
  fraction_ = 0;
}

void LineBar::Show(double fraction) {
  if (!open_) return;
  fraction_ = !(fraction > 0) ? 0 : std::min(fraction, 1.0);
  const bool resized = ActiveConsole().TakeResize();
  const int width = LineBarWidth(ConsoleColumns());
  const int filled = static_cast<int>(std::nearbyint(fraction_ * width));
  const int percent = static_cast<int>(std::nearbyint(fraction_ * 100));
  if (!resized && filled == filled_ && percent == percent_) return;
  // The last state and a new window are always drawn; the rest at the pace.
  if (!pace_->Take(resized || fraction_ >= 1)) return;
  Draw();
}

// The whole row at once, from column 1, over what a narrower window may have
// wrapped onto the rows below: the cursor is left in column 1, so a
// terminal that rewraps the row on a resize keeps it on the row's first
// part, which the next drawing clears from.
void LineBar::Draw() {
  const int width = LineBarWidth(ConsoleColumns());
  filled_ = static_cast<int>(std::nearbyint(fraction_ * width));
  percent_ = static_cast<int>(std::nearbyint(fraction_ * 100));
  ActiveConsole().ClearToScreenEnd();
  drawn_ = true;
  if (width == 0) return;
  TextColor(kLightMagenta);
  Write(" |");
  TextBackground(kLightGreen);
  Write(std::string(static_cast<std::size_t>(filled_), ' '));
  TextBackground(kBlack);
  Write(std::string(static_cast<std::size_t>(width - filled_), '-'));
  Write("|");
  TextColor(kLightGray);
  Write(" " + std::to_string(percent_) + "%");
  ActiveConsole().ReturnToRowStart();
}

void LineBar::Close() {
  if (open_ && drawn_) ActiveConsole().ClearToScreenEnd();
  open_ = false;
  drawn_ = false;
}

}  // namespace kestra
