// Between the scan and the actions: what the scan hands each file it finds
// to, and asks before it looks into a directory. Without -j a file is
// handled at once and every look is allowed; with -j (run/image_jobs.*) the
// workers take the files, and a look waits for the images queued before it
// that could still change what it would find.
#pragma once

#include <string>
#include <string_view>

#include "host/file_handles.h"
#include "report/image_name.h"
#include "run/run_outcome.h"
#include "write/host_dir.h"

namespace kestra {

struct BatchRun;

class ImageGate {
 public:
  virtual ~ImageGate() = default;

  // What the scan is about to look at.
  enum class Look {
    kFiles,           // the files that match in dir
    kSubdirectories,  // the directories in dir, for -r
    kNamedEntry,      // the entry called name in dir, given on the command line
  };
  // Returns once the scan may look there.
  virtual void BeforeLooking(const HostDir& dir, Look look, std::string_view name) = 0;
  // The same for the entry called name in the directory of the host path
  // host_directory ("" for the current one).
  virtual void BeforeNamedEntry(const std::string& host_directory, std::string_view name) = 0;
  // One file found, open on handle (which stays the caller's), in run.
  virtual void Found(const BatchRun& run, RunOutcome& outcome, FileHandle handle,
                     ImageName name) = 0;
};

// Every file handled as it is found, on the scan's thread.
class HandleAtOnce final : public ImageGate {
 public:
  void BeforeLooking(const HostDir& /*dir*/, Look /*look*/, std::string_view /*name*/) override {}
  void BeforeNamedEntry(const std::string& /*host_directory*/, std::string_view /*name*/) override {
  }
  void Found(const BatchRun& run, RunOutcome& outcome, FileHandle handle, ImageName name) override;
};

}  // namespace kestra
