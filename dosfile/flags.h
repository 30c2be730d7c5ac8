// Transitional: the two flags the older forms of the file services share
// (dosfile/flag_forms.h). The services themselves neither read nor set them;
// they go once fat/, formats/ and front/ have moved to the forms that return
// their outcome and take the long-name setting as a parameter.
#pragma once

namespace kestra {

// Whether the long-file-name forms may be used. Always true on Linux; tests
// clear it to run the classic (8.3) code paths. The older forms pass it on.
extern bool LfnAvailable;

// The outcome of the last older form that sets it; false at start.
extern bool DosfLastOk;

inline bool DosfOk() {
  return DosfLastOk;
}

// Back to the start-up values (for tests).
void ResetDosfFlags();

}  // namespace kestra
