// Where temporary files go, and a new file with a unique name there.
#pragma once

#include <cstdint>

#include "dosfile/file_handles.h"
#include "text/short_string.h"

namespace kestra {

// TMP, else TEMP (variable names matched in any letter case), else the current
// directory as "C:\WORK" ("C:\" at the root). An environment value is given
// unchanged; one too long for a short string is passed over, as a cut path
// would name another directory. Never empty; flag untouched.
void DosfTempDir(ShortString& directory);

// Creates a new, empty file that no other file in directory was called, open
// for reading and writing; name receives its full program path, such as
// "C:\TMP\KS3F09A1.TMP". Sets the flag; name and handle are unchanged on failure
// (also when the full path would not fit in a short string). directory and
// name may be the same variable. Until the file is deleted or the program
// ends normally, a SIGINT, SIGTERM or SIGHUP removes it.
void DosfCreateTemp(const ShortString& directory, ShortString& name, DosHandle& handle,
                    std::uint8_t attributes);

}  // namespace kestra
