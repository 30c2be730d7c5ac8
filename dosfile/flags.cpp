#include "dosfile/flags.h"

namespace kestra {

// Linux always has long names; only tests switch to the classic forms.
bool LfnAvailable = true;
bool DosfLastOk = false;

void ResetDosfFlags() {
  LfnAvailable = true;
  DosfLastOk = false;
}

}  // namespace kestra
