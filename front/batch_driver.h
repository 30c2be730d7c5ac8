// The batch run: every file that matches the image pattern (with /S also in
// matching subdirectories) is recognised and listed or extracted.
#pragma once

#include "disk/boot_params.h"
#include "dosfile/file_handles.h"
#include "dosfile/host_dir.h"
#include "front/batch_run.h"
#include "front/run_outcome.h"
#include "text/short_string.h"

namespace kestra {

// Searches dir (held open; the process's directory never changes) with the
// run's image pattern; recursive with /S. What happened goes to outcome.
void ScanImages(const BatchRun& run, RunOutcome& outcome, const HostDir& dir);

// Lists (/L) or extracts one plain image open on handle. image is the image's
// path as shown ("C:\DISKS\DISK.IMG"); its name and extension are the file's
// as found.
void ExtractOrListImage(const BatchRun& run, RunOutcome& outcome, DosHandle handle,
                        const BootParamBlock& params, const ShortString& image);

// The kind line: two blanks, the directory, the name and the kind's suffix.
void WriteKindLine(int color, const ShortString& image_dir_text, const ShortString& name,
                   const char* suffix);

}  // namespace kestra
