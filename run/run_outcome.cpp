/*
 * Gathers what a run, or one piece of it, came to and turns that into standard error lines and an
 * exit status. Failures and warnings share one list in the order they came, while a separate count
 * covers the failures alone. Pieces have to be merged with Absorb before ExitStatus is read, and
 * StatusAfterStandardOutput can still raise the status when the flush fails.
 */
#include "run/run_outcome.h"

#include <unistd.h>

#include <cstring>

#include <csignal>

#include "host/fatal_signals.h"
#include "host/full_io.h"
#include "host/standard_streams.h"

namespace kestra {

void RunOutcome::Fail(const std::string& path, const std::string& reason) {
  failures_.push_back({path, reason});
  ++failed_;
}

void RunOutcome::Warn(const std::string& path, const std::string& reason) {
  // Leaves failed_ alone, so a run with one image and one warning still exits with 0.
  failures_.push_back({path, reason, true});
}

void RunOutcome::WalkProblems(const std::vector<ProblemReport>& problems,
                              const std::string& prefix) {
  for (const ProblemReport& problem : problems) {
    failures_.push_back({prefix + problem.path, ProblemReason(problem)});
    ++failed_;
  }
}

void RunOutcome::UsageFailed(const std::string& as_given, const std::string& reason) {
  usage_failed_ = true;
  failures_.push_back({as_given, reason});
  ++failed_;
}

void RunOutcome::Absorb(const RunOutcome& other) {
  images_ += other.images_;
  usage_failed_ = usage_failed_ || other.usage_failed_;
  failed_ += other.failed_;
  failures_.insert(failures_.end(), other.failures_.begin(), other.failures_.end());
}

int RunOutcome::ExitStatus() const {
  if (usage_failed_) return kExitUsage;
  // A run that found no image fails too: 0 images and 0 failures give 1.
  return failed_ == 0 && images_ > 0 ? kExitSuccess : kExitFailure;
}

void WriteFailureLines(const std::vector<FailureReport>& failures) {
  std::string text;
  for (const FailureReport& failure : failures) {
    text += "kestra: ";
    if (!failure.path.empty()) text += failure.path + ": ";
    text += failure.reason + "\n";
  }
  (void)WriteFull(STDERR_FILENO, text.data(), text.size());
}

int StatusAfterStandardOutput(int status) {
  const int error = FlushStandardOutput();
  if (error == 0) return status;
  if (error == EPIPE) EndBySignal(SIGPIPE);
  WriteFailureLines({{"", std::string("standard output: ") + std::strerror(error)}});
  // A usage status of 2 is kept, while 0 and 1 both come out as 1.
  return status > kExitFailure ? status : kExitFailure;
}

std::string ProblemReason(const ProblemReport& problem) {
  // An errno value goes before the kind's own text: kCannotCreateFile with EACCES reads
  // "Permission denied", and with 0 "name unusable on this host".
  if (problem.error != 0) return std::strerror(problem.error);
  switch (problem.kind) {
    case ProblemKind::kBadLayout:
      return "impossible disk layout";
    case ProblemKind::kCannotCreateDirectory:
    case ProblemKind::kCannotCreateFile:
      return "name unusable on this host";
    case ProblemKind::kDamagedDirectory:
      return "damaged directory chain";
    case ProblemKind::kDamagedFile:
      return "damaged cluster chain";
    case ProblemKind::kCannotReadImage:
      return "image could not be read";
    case ProblemKind::kCannotWriteFile:
      return "file could not be written whole";
    case ProblemKind::kCrossLinkedFile:
      return "cluster chain shared with another file";
    case ProblemKind::kOutputBound:
      return "more than 64 times the image's size in files";
  }
  return "failed";
}

}  // namespace kestra
