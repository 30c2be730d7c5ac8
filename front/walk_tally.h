// A reader of the walks' reports that passes each one on and counts the
// problems, so that the Linux command line's exit status can tell whether
// everything was whole; with --json each problem also goes to standard error.
#pragma once

#include <cstdint>
#include <string>

#include "disk/walk_events.h"
#include "front/batch_run.h"

namespace kestra {

class WalkTally final : public WalkEvents {
 public:
  WalkTally(WalkEvents& inner, const BatchRun& run) : inner_(inner), run_(run) {}

  void Step(double fraction) override { inner_.Step(fraction); }
  void Listed(const EntryReport& entry) override;
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override {
    inner_.DirectoryStarted(entry, host_path);
  }
  void FileStarted(const EntryReport& entry, const std::string& host_path) override {
    inner_.FileStarted(entry, host_path);
  }
  void FileFinished(const EntryReport& entry) override { inner_.FileFinished(entry); }
  void ProblemFound(const ProblemReport& problem) override;

  // What the listing reported, for its summary line.
  std::uint64_t Files() const { return files_; }
  std::uint64_t Directories() const { return directories_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  WalkEvents& inner_;
  const BatchRun& run_;
  std::uint64_t files_ = 0;
  std::uint64_t directories_ = 0;
  std::uint64_t bytes_ = 0;
};

// --json: "kestra: IMAGE: what" on standard error, for a failure the JSON
// Lines also report.
void ReportFailureOnStderr(const BatchRun& run, const std::string& what);

}  // namespace kestra
