/*
 * Draws one image's walk, bar and conversion outcome directly on the console. LiveScreen hands out
 * one shared object, which can be shared because it holds no state.
 */
#include "front/image_screen.h"

#include <algorithm>

#include "console/console.h"

namespace kestra {

namespace {

class Live final : public ImageScreen {
 public:
  std::unique_ptr<WalkEvents> OpenWalk(WalkConsole::Kind kind, PathStyle style, bool quiet,
                                       WalkConsole::Pager pager) const override {
    return std::make_unique<WalkConsole>(kind, style, quiet, pager);
  }

  std::unique_ptr<ShownBar> OpenBar() const override { return std::make_unique<BarProgress>(); }

  void OverWaitingLine(bool quiet, int color, std::string_view text) const override {
    // With the cursor on row 1 the row above would be 0, so max keeps it at 1.
    if (ConsoleDrawsInPlace() && !quiet) PlaceCursor(1, std::max(1, CursorRow() - 1));
    TextColor(color);
    WriteLine(text);
    TextColor(kLightGray);
  }
};

}  // namespace

const ImageScreen& LiveScreen() {
  // Stateless: every walk and bar it opens is an object of its own.
  static const Live live;
  return live;
}

}  // namespace kestra
