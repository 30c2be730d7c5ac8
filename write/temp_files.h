// Where temporary files go, and a new one there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/file_handles.h"
#include "text/result.h"
#include "write/new_file.h"

namespace kestra {

// How a value of TMP, TEMP or TMPDIR names a directory: its host path, or
// nothing when it names none.
using TempValueReader = std::optional<std::string> (*)(const std::string& value);

// The first of TMP, TEMP and TMPDIR (variable names matched in any letter
// case; a value read by read, by default as a host path relative to the
// current directory) and /tmp that is a directory this process may write
// into, else the current directory: its absolute host path, whole.
std::string TempDirectory(TempValueReader read = nullptr);

// A temporary file just made, open for reading and writing.
struct TempFile {
  // The directory: the file has no name. Where the file system cannot make
  // one without a name, the file's own path ("/tmp/.kestra-....tmp").
  std::string path;
  FileHandle handle = 0;  // the descriptor file holds
  NewFile file;
};

// Creates a new, empty file in directory (a host path), open for reading and
// writing: without a name, so that nothing is left of it however the run
// ends, where the file system allows; else under a temporary name of this
// process (see PendingName), which a signal that ends the run removes by the
// directory's descriptor, and a later run removes once this process is gone.
Result<TempFile> CreateTempFile(const std::string& directory);

// Removes the temporary file and closes its handle.
Status RemoveTempFile(TempFile& file);

}  // namespace kestra
