// The one-line progress bar of conversions and file extraction, drawn on the
// active console.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace kestra {

// How often bars may be drawn on a console that limits redraws (a terminal):
// at most once an interval, over every bar that shares the pace. A drawing
// that must be seen (the last state of a bar) is made at once and counts.
class RedrawPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::microseconds(1'000'000 / 30);

  explicit RedrawPace(std::function<Clock::time_point()> now = Clock::now);
  // True, and the drawing counted, when it may be made now: always when
  // forced, otherwise once an interval has passed since the last one.
  bool Take(bool forced);

 private:
  std::function<Clock::time_point()> now_;
  // The last drawing in ticks of the clock; none yet at the lowest value.
  std::atomic<Clock::rep> last_{Clock::duration::min().count()};
};

// The pace of every bar the process shows: they all draw on its one screen.
RedrawPace& ProcessRedrawPace();

class ProgressBar {
 public:
  explicit ProgressBar(RedrawPace& pace = ProcessRedrawPace()) : pace_(&pace) {}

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
  // One step: drawn now, or on a console that limits redraws perhaps not
  // (forced: the bar's last state, always drawn).
  void Step(int width, int percent, bool forced);
  void DrawFrame();
  void DrawFillAndPercentage(int width, int percent);

  RedrawPace* pace_;
  // The console row the open bar stands on.
  int row_ = 0;
  // How many blanks of the fill the open bar shows, -1 before its first
  // drawing step: a file extracted cluster by cluster asks for a drawing
  // after every cluster, and most of them add a few cells to the fill, or none.
  int fill_drawn_ = -1;
  // The percentage the open bar shows, -1 before its first drawing step.
  int percent_drawn_ = -1;
  // The fill's width while the bar is open; 0 when nothing is drawn.
  int fill_width_ = 0;
  // The console limits redraws: steps are drawn at the pace, and the frame
  // waits for the first one drawn when the pace does not allow it at once.
  bool paced_ = false;
  bool frame_waiting_ = false;
  // A step was asked for since the bar opened, drawn or not.
  bool stepped_ = false;
};

}  // namespace kestra
