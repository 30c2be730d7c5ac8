// What the handling of one image shows besides its plain lines: the walk's
// reader for the console, a conversion's bar, and a conversion's outcome
// over its waiting line. Only these depend on the window (its rows, its
// width, the pager), so a worker of -j records them as values and the main
// thread, which alone knows the window, draws them when the image's turn
// comes.
#pragma once

#include <memory>
#include <string_view>

#include "disk/walk_events.h"
#include "front/bar_progress.h"
#include "front/walk_console.h"

namespace kestra {

class ImageScreen {
 public:
  virtual ~ImageScreen() = default;

  // The reader of one walk's reports, as WalkConsole draws them.
  virtual std::unique_ptr<WalkEvents> OpenWalk(WalkConsole::Kind kind, PathStyle style, bool quiet,
                                               WalkConsole::Pager pager) const = 0;
  // A conversion's bar: drawn from the converter's Started report on.
  virtual std::unique_ptr<ShownBar> OpenBar() const = 0;
  // The outcome goes over the waiting line, which stands right above the row
  // the converter's bar was removed from. The old line is not cleared: the
  // end of the longer waiting line stays. A plain stream gets a line of its
  // own. quiet (-q) wrote no waiting line: the text is a line of its own.
  virtual void OverWaitingLine(bool quiet, int color, std::string_view text) const = 0;
};

// The screen of the console in use, drawn at once.
const ImageScreen& LiveScreen();

// screen, or the live one where there is none.
inline const ImageScreen& ScreenOr(const ImageScreen* screen) {
  return screen != nullptr ? *screen : LiveScreen();
}

}  // namespace kestra
