// The batch run: every file that matches the image pattern (with /S also in
// matching subdirectories) is recognised and listed or extracted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disk/boot_params.h"
#include "host/file_handles.h"
#include "report/image_name.h"
#include "run/batch_run.h"
#include "run/run_outcome.h"
#include "write/host_dir.h"

namespace kestra {

// One file found by the search, or a member of an archive unpacked into a
// temporary file, open for reading.
struct FoundFile {
  const BatchRun& run;
  RunOutcome& outcome;
  FileHandle handle;
  ImageName name;
};

// Asks the kind table what the file is: the kind line, then its handling;
// one line for a file of no kind.
void HandleFoundFile(const FoundFile& file);

// Lists (/L) or extracts one plain image open on handle, shown and named as
// image says ("C:\DISKS\DISK.IMG", a member "C:\DISKS\GAMES.ZIP\DISK1.IMA").
void ExtractOrListImage(const BatchRun& run, RunOutcome& outcome, FileHandle handle,
                        const BootParamBlock& params, const ImageName& image);

}  // namespace kestra
