// The batch run: every file that matches the image pattern (with /S also in
// matching subdirectories) is recognised and listed or extracted.
#pragma once

#include "disk/boot_params.h"
#include "dosfile/dir_tree_node.h"
#include "dosfile/directories.h"
#include "dosfile/file_handles.h"
#include "text/short_string.h"

namespace kestra {

// Walks the current directory with ImageName + ImageExt; recursive with /S.
void ScanImages();

// Lists (/L) or extracts one plain image open on handle. name is the image's
// file name as found; image_dir the directory it was found in, which is made
// current again at the end.
void ExtractOrListImage(DosHandle handle, const BootParamBlock& params, const ShortString& name,
                        const DirMark& image_dir);

// The kind line: two blanks, the directory, the name and the kind's suffix.
void WriteKindLine(int color, const ShortString& image_dir_text, const ShortString& name,
                   const char* suffix);

// The start directory, where output files named without a path are written.
void MakeStartDirectoryCurrent();

}  // namespace kestra
