// Where temporary files go, and a new file with a unique name there.
#pragma once

#include <cstdint>

#include "dosfile/file_handles.h"
#include "text/result.h"
#include "text/short_string.h"

namespace kestra {

// The first of TMP, TEMP and TMPDIR (variable names matched in any letter
// case) and C:\tmp that is a directory this process may write into, else the
// current directory as "C:\WORK" ("C:\" at the root). An environment value
// is given unchanged; one too long for a short string is passed over, as a
// cut path would name another directory. Never empty.
ShortString DosfTempDir();

// Enough for three at once in each of 64 workers, and standard input's.
inline constexpr int kTempFilesAtOnce = 3 * 64 + 1;

// A temporary file just made: its full program path and the handle open on it.
struct TempFile {
  ShortString name;  // such as "C:\TMP\KS3F09A1.TMP"
  DosHandle handle = 0;
};

// Creates a new, empty file that no other file in directory was called, open
// for reading and writing (ENAMETOOLONG when its full path would not fit in a
// short string). Until the file is deleted or the program ends normally, a
// SIGINT, SIGTERM or SIGHUP removes it. Several may be alive at once (an
// archive's member and the image converted from it, in each of the workers);
// EMFILE past kTempFilesAtOnce.
Result<TempFile> DosfCreateTemp(const ShortString& directory, std::uint8_t attributes);

// Removes the temporary file, then closes its handle: in this order the signal
// hook, which removes a file only while its descriptor still holds it, covers
// it until it is gone.
Status DosfRemoveTemp(const TempFile& file);

}  // namespace kestra
