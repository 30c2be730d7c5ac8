// Where temporary files go, and a new file with a unique name there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/file_handles.h"
#include "text/result.h"

namespace kestra {

// How a value of TMP, TEMP or TMPDIR names a directory: its host path, or
// nothing when it names none.
using TempValueReader = std::optional<std::string> (*)(const std::string& value);

// The first of TMP, TEMP and TMPDIR (variable names matched in any letter
// case; a value read by read, by default as a host path relative to the
// current directory) and /tmp that is a directory this process may write
// into, else the current directory: its absolute host path, whole.
std::string TempDirectory(TempValueReader read = nullptr);

// Enough for three at once in each of 64 workers, and standard input's.
inline constexpr int kTempFilesAtOnce = 3 * 64 + 1;

// A temporary file just made: its host path and the handle open on it.
struct TempFile {
  std::string path;  // such as "/tmp/KS3F09A1.TMP"
  FileHandle handle = 0;
};

// Creates a new, empty file that no other file in directory (a host path)
// was called, open for reading and writing. Until the file is removed or the
// program ends normally, a SIGINT, SIGTERM or SIGHUP removes it. Several may
// be alive at once (an archive's member and the image converted from it, in
// each of the workers); EMFILE past kTempFilesAtOnce.
Result<TempFile> CreateTempFile(const std::string& directory);

// Removes the temporary file, then closes its handle: in this order the signal
// hook, which removes a file only while its descriptor still holds it, covers
// it until it is gone.
Status RemoveTempFile(const TempFile& file);

}  // namespace kestra
