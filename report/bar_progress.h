// Progress drawn as the console's bar: opened when the work starts (by the
// caller, or by the work's own Started report), a step for each report,
// closed after it.
#pragma once

#include "console/progress_bar.h"
#include "report/reporter.h"

namespace kestra {

class BarProgress final : public ShownBar {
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
  ProgressBar bar_;
  bool open_ = false;
};

}  // namespace kestra
