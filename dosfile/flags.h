// The two flags every file service shares.
#pragma once

namespace kestra {

// Whether the long-file-name forms may be used. Always true on Linux; tests
// clear it to run the classic (8.3) code paths.
extern bool LfnAvailable;

// The outcome of the last service that sets it; false at start.
extern bool DosfLastOk;

inline bool DosfOk() {
  return DosfLastOk;
}

// Back to the start-up values (for tests).
void ResetDosfFlags();

}  // namespace kestra
