// Open files: open, create, read, write, seek, close and their time stamps.
#pragma once

#include <cstdint>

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
void DosfOpen(const ShortString& path, DosHandle& handle, std::uint8_t mode, std::uint8_t action);
// Creates the file or empties an existing one (never a read-only one).
void DosfCreate(const ShortString& path, DosHandle& handle, std::uint8_t mode,
                std::uint8_t attributes);
// count in: bytes wanted; out: bytes read (0 at the end of the file, which is
// a success). Any size; buffer and count unchanged on failure.
void DosfRead(DosHandle handle, std::uint32_t& count, void* buffer);
void DosfWrite(DosHandle handle, std::uint32_t& count, const void* buffer);
// position in: offset from origin; out: the new absolute position.
void DosfSeek(DosHandle handle, std::int32_t& position, std::uint8_t origin);
void DosfClose(DosHandle handle);

// True when path names the very file open on handle (also under another
// spelling or through a link), so that a caller about to create path knows
// it would empty that file. Flag untouched. (Linux only.)
bool DosfNamesOpenFile(const ShortString& path, DosHandle handle);

// Packed stamps: DOS time in the low word, DOS date in the high word, local time.
void DosfGetFileTime(DosHandle handle, std::uint32_t& stamp);
void DosfSetFileTime(DosHandle handle, std::uint32_t stamp);
// Long-name-only services: they fail at once while LfnAvailable is false.
void DosfGetAccessDate(DosHandle handle, std::uint32_t& stamp);
void DosfSetAccessDate(DosHandle handle, std::uint32_t stamp);  // date half only
void DosfGetCreationTime(DosHandle handle, std::uint32_t& stamp, std::uint8_t& hundredths);
// Linux keeps no settable creation time: this reports failure.
void DosfSetCreationTime(DosHandle handle, std::uint32_t stamp, std::uint8_t hundredths);

}  // namespace kestra
