// The search for images: the files of a directory that match the run's
// pattern, and the subdirectories the plan says, each file handed to the
// kind table (or, with -j, to the workers). One loop serves both command
// lines; the plan says how names are matched and how a directory's path is
// reported.
#pragma once

#include <string>

#include "run/batch_run.h"
#include "run/run_outcome.h"
#include "write/host_dir.h"

namespace kestra {

// Searches dir (held open; the process's directory never changes), whose
// host path is dir_path with a "/" after it ("" for the current directory
// as given). top is a directory the command line names, where finding no
// match at all is a failure when the plan says so. The number of files
// found (directories not counted) is the result.
int ScanImages(const BatchRun& run, RunOutcome& outcome, const HostDir& dir,
               const std::string& dir_path, bool top);

// The host path of dir as the classic run reports it: the kernel's, with a
// "/" after it (empty where the kernel gives none).
std::string ResolvedDirPath(const HostDir& dir);

// One file the command line names, open on handle, in the directory whose
// host path is dir_path.
void HandleImageFile(const BatchRun& run, RunOutcome& outcome, FileHandle handle,
                     const std::string& dir_path, const std::string& name);

}  // namespace kestra
