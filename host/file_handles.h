// Files the run reads, held open by descriptor: the images, the members
// unpacked from archives, a host file compared with one of an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/result.h"

namespace kestra {

// A descriptor small enough for every place that keeps one.
using FileHandle = std::uint16_t;

// Opens the regular file host_name of the directory open on dir_fd for
// reading. A FIFO or device fails at once (ENXIO) and never blocks or wakes
// anything; a directory fails with EISDIR.
Result<FileHandle> OpenFileAt(int dir_fd, const std::string& host_name);

// The bytes read: count, fewer where the file ends (0 at its end, which is a
// success).
Result<std::size_t> ReadHandle(FileHandle handle, void* buffer, std::size_t count);

Status CloseHandle(FileHandle handle);

}  // namespace kestra
