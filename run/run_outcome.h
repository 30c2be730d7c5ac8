// What a run came to, gathered while it goes: the failures that standard
// error gets after the last console line, and the exit status.
#pragma once

#include <string>
#include <vector>

#include "disk/walk_events.h"

namespace kestra {

// The exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // an image, or anything in one, failed
inline constexpr int kExitUsage = 2;    // the command line could not be followed

// One failure as standard error gives it: "kestra: PATH: reason".
struct FailureReport {
  std::string path;  // the Linux path, host bytes
  std::string reason;
  bool warning = false;  // said in its place among the failures, but no failure

  friend bool operator==(const FailureReport&, const FailureReport&) = default;
};

class RunOutcome {
 public:
  // A file found by the search that is an image of a known kind.
  void ImageFound() { ++images_; }
  bool AnyImage() const { return images_ > 0; }
  int Images() const { return images_; }
  bool AnyFailure() const { return failed_ > 0; }
  // path is a host path, whole ("/home/ann/OUT/A.TXT"); reason is host text.
  void Fail(const std::string& path, const std::string& reason);
  // A warning, with the path it is about: standard error has it among the
  // failures, and the exit status does not change.
  void Warn(const std::string& path, const std::string& reason);
  // A failure of the command line, with what it named as given (host
  // text): status 2 whatever else happened.
  void UsageFailed(const std::string& as_given, const std::string& reason);
  // The problems a walk reported. prefix goes before each problem's path:
  // empty for an extraction (its paths are host paths), the image's host
  // path and ":" for a listing (its paths are inside the image).
  void WalkProblems(const std::vector<ProblemReport>& problems, const std::string& prefix);

  // What other came to, after what this one has: the pieces of a run handled
  // at once, gathered in the run's order.
  void Absorb(const RunOutcome& other);

  const std::vector<FailureReport>& Failures() const { return failures_; }
  int ExitStatus() const;

 private:
  int images_ = 0;
  bool usage_failed_ = false;
  int failed_ = 0;  // the failures among failures_, which holds warnings too
  std::vector<FailureReport> failures_;
};

// Writes each failure to standard error as "kestra: PATH: reason" (without a
// path: "kestra: reason"), in the order they happened.
void WriteFailureLines(const std::vector<FailureReport>& failures);

// The run's status once standard output is flushed: where its writes failed,
// "kestra: standard output: REASON" on standard error and at least 1; a
// reader gone (EPIPE, SIGPIPE being ignored) ends the program by SIGPIPE.
int StatusAfterStandardOutput(int status);

// Why a walk's problem is one, as standard error says it.
std::string ProblemReason(const ProblemReport& problem);

}  // namespace kestra
