// Progress drawn as the console's bar: opened before the work, a step for
// each report, closed after it.
#pragma once

#include "console/progress_bar.h"
#include "disk/progress.h"

namespace kestra {

class BarProgress : public Progress {
 public:
  void Open() { bar_.Open(); }
  void Step(double fraction) override { bar_.Show(fraction); }
  void Close() { bar_.Close(); }

 private:
  ProgressBar bar_;
};

}  // namespace kestra
