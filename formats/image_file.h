// Small steps every image check takes on the file it is given.
#pragma once

#include <cstdint>

#include "dosfile/file_handles.h"

namespace kestra {

// The size of the open file, found by moving to its end; the file is then
// positioned at its start again. False when a seek fails (the flag says so).
bool ImageFileSize(DosHandle handle, std::int32_t& size);

}  // namespace kestra
