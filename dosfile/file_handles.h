// Open files: open, create, read, write, seek, close and their time stamps.
#pragma once

#include <cstdint>
#include <string>

#include "dosfile/long_names.h"
#include "text/result.h"
#include "text/short_string.h"

namespace kestra {

using DosHandle = std::uint16_t;

// Access modes.
inline constexpr std::uint8_t kAccessRead = 0;
inline constexpr std::uint8_t kAccessWrite = 1;
inline constexpr std::uint8_t kAccessReadWrite = 2;
// Open actions: 0 opens an existing file and never creates one.
inline constexpr std::uint8_t kOpenExisting = 0;
inline constexpr std::uint8_t kOpenOrCreate = 0x10;

// Seek origins.
inline constexpr std::uint8_t kSeekStart = 0;
inline constexpr std::uint8_t kSeekCurrent = 1;
inline constexpr std::uint8_t kSeekEnd = 2;

// Only regular files open; a FIFO or device fails at once and never blocks. A
// read-only file cannot be opened for writing, also when running as root.
//   if (auto file = DosfOpen(name, kAccessRead, kOpenExisting)) { ... }
Result<DosHandle> DosfOpen(const ShortString& path, std::uint8_t mode, std::uint8_t action);
// Opens the regular file host_name of the directory open on dir_fd for
// reading, with the rules of DosfOpen (a FIFO or device fails at once).
Result<DosHandle> DosfOpenAt(int dir_fd, const std::string& host_name);
// Creates the file or empties an existing one (never a read-only one).
Result<DosHandle> DosfCreate(const ShortString& path, std::uint8_t mode, std::uint8_t attributes);
// The bytes read: count, fewer where the file ends (0 at its end, which is a
// success). Any size.
Result<std::uint32_t> DosfRead(DosHandle handle, void* buffer, std::uint32_t count);
// The bytes written: fewer than count when the disk fills up after some.
Result<std::uint32_t> DosfWrite(DosHandle handle, const void* buffer, std::uint32_t count);
// The new absolute position; EOVERFLOW (and the position unchanged) where it
// would not fit in 32 bits.
Result<std::int32_t> DosfSeek(DosHandle handle, std::int64_t offset, std::uint8_t origin);
Status DosfClose(DosHandle handle);

// True when path names the very file open on handle (also under another
// spelling or through a link), so that a caller about to create path knows
// it would empty that file. (Linux only.)
bool DosfNamesOpenFile(const ShortString& path, DosHandle handle);

// Packed stamps: DOS time in the low word, DOS date in the high word, local time.
Result<std::uint32_t> DosfGetFileTime(DosHandle handle);
Status DosfSetFileTime(DosHandle handle, std::uint32_t stamp);

// A creation stamp and the 10-ms units (0-199) that refine its 2-second time.
struct CreationTime {
  std::uint32_t stamp = 0;
  std::uint8_t hundredths = 0;
};

// Long-name-only services: ENOSYS at once without long names.
Result<std::uint32_t> DosfGetAccessDate(DosHandle handle, LongNames names);
Status DosfSetAccessDate(DosHandle handle, std::uint32_t stamp, LongNames names);  // date half only
Result<CreationTime> DosfGetCreationTime(DosHandle handle, LongNames names);
// Linux keeps no settable creation time: this reports failure.
Status DosfSetCreationTime(DosHandle handle, CreationTime time, LongNames names);

}  // namespace kestra
