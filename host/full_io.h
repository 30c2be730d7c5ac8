// Reads and writes that keep going until all is moved: the one retry loop
// of the program. read(2) and write(2) may move less than asked (a signal, a
// pipe, a large count); only the end of a file or a failure stops these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "text/result.h"

namespace kestra {

// Bytes read into buffer: count, or fewer where the file ends. A failure
// after some bytes gives those bytes (the next call reports it); a failure
// before any is the result.
Result<std::size_t> ReadFull(int fd, void* buffer, std::size_t count);
Result<std::size_t> ReadFullAt(int fd, void* buffer, std::size_t count, std::uint64_t offset);

// Bytes written: count, or fewer where the device fills up (a full disk, a
// file-size limit) after some bytes; a failure before any is the result.
Result<std::size_t> WriteFull(int fd, const void* buffer, std::size_t count);
Result<std::size_t> WriteFullAt(int fd, const void* buffer, std::size_t count,
                                std::uint64_t offset);

}  // namespace kestra
