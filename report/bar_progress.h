// Progress drawn as the console's bar: opened when the work starts (by the
// caller, or by the work's own Started report), a step for each report,
// closed after it.
#pragma once

#include "console/line_bar.h"
#include "console/progress_bar.h"
#include "report/reporter.h"

namespace kestra {

// Bar is the console's kind of bar: the classic one (ProgressBar) or the
// Linux one drawn on the cursor's row (LineBar).
template <typename Bar>
class ShownBarOf final : public ShownBar {
 public:
  void Open() {
    if (open_) return;
    bar_.Open();
    open_ = true;
  }
  void Started() override { Open(); }
  void Step(double fraction) override { bar_.Show(fraction); }
  void Close() override {
    if (!open_) return;
    bar_.Close();
    open_ = false;
  }

 private:
  Bar bar_;
  bool open_ = false;
};

using BarProgress = ShownBarOf<ProgressBar>;

}  // namespace kestra
