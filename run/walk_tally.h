// A reader of the walks' reports that passes each one on to the reader that
// shows them (the console or the JSON Lines), keeps the problems and the
// renames for the run's end, and counts what a walk went through (a
// listing's entries, an extraction's directories and files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disk/walk_events.h"

namespace kestra {

class WalkTally final : public WalkEvents {
 public:
  explicit WalkTally(WalkEvents& inner) : inner_(inner) {}

  void Started() override { inner_.Started(); }
  void Step(double fraction) override { inner_.Step(fraction); }
  void Listed(const EntryReport& entry) override;
  void DirectoryStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileStarted(const EntryReport& entry, const std::string& host_path) override;
  void FileFinished(const EntryReport& entry) override;
  void FileRenamed(const RenameReport& rename) override;
  void DeletedListed(const DeletedListing& deleted) override;
  void DeletedWritten(const DeletedWrite& written) override;
  // The deleted entries listed, and of them the whole files.
  std::uint32_t Deleted() const { return deleted_; }
  std::uint32_t DeletedWhole() const { return deleted_whole_; }
  // Extraction: the deleted files written that were not whole.
  const std::vector<DeletedWrite>& NotWhole() const { return not_whole_; }
  void ProblemFound(const ProblemReport& problem) override {
    problems_.push_back(problem);
    inner_.ProblemFound(problem);
  }

  const std::vector<ProblemReport>& Problems() const { return problems_; }
  // Each rename: the host path made, and why it is not the one wanted.
  struct Rename {
    std::string host_path;
    RenameReport report;
  };
  const std::vector<Rename>& Renames() const { return renames_; }
  std::uint64_t Files() const { return files_; }
  std::uint64_t Directories() const { return directories_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  WalkEvents& inner_;
  std::uint32_t deleted_ = 0;
  std::uint32_t deleted_whole_ = 0;
  std::vector<DeletedWrite> not_whole_;
  std::vector<ProblemReport> problems_;
  std::vector<Rename> renames_;
  std::string last_started_;  // the host path of the directory or file started last
  std::uint64_t files_ = 0;
  std::uint64_t directories_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace kestra
