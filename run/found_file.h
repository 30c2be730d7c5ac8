// One file the scan found, or a member of an archive unpacked into a
// temporary file, on its way through the kinds to its action: what changes
// from one image to the next is here, never in the run.
#pragma once

#include <memory>

#include "archive/archive_reader.h"
#include "host/file_handles.h"
#include "report/image_name.h"
#include "report/reporter.h"
#include "run/batch_run.h"
#include "run/job_turns.h"
#include "run/run_outcome.h"

namespace kestra {

struct FoundFile {
  const BatchRun& run;
  RunOutcome& outcome;
  FileHandle handle;  // open for reading; the caller closes it
  ImageName name;
  // Where this image's events go: the run's reporter, or a -j worker's
  // recording of them.
  Reporter& reporter;
  // With -j, when this image may touch what the images before it could
  // change; a no-op without.
  JobTurn turn;
  // For a member of an archive: what that archive, and any inside it, may
  // still unpack.
  std::shared_ptr<ArchiveBudget> archive_budget = nullptr;
};

}  // namespace kestra
