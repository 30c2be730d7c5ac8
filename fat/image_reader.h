// The two entry operations of the FAT12 reader, on an open plain image whose
// boot parameters IsUncompressedImg has just loaded.
#pragma once

#include "disk/boot_params.h"
#include "dosfile/file_handles.h"

namespace kestra {

// Extracts every directory and file into the current directory. False at once,
// writing nothing, when the image's layout is impossible; true otherwise,
// whatever happened to single files.
bool ExtractImage(DosHandle image, const BootParamBlock& params);

// Prints one line per file and directory, a screen page at a time.
void ListImage(DosHandle image, const BootParamBlock& params);

}  // namespace kestra
