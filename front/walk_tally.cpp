/*
 * Stands between a walk and the reader that presents it, counting entries and problems as they
 * pass.
 */
#include "front/walk_tally.h"

#include <cstdio>

#include "dosfile/attributes.h"
#include "front/json_lines.h"
#include "host/codepage.h"

namespace kestra {

void WalkTally::Listed(const EntryReport& entry) {
  if ((entry.attributes & kAttrDirectory) != 0) {
    ++directories_;
  } else {
    ++files_;
    // A directory's size is left out of the sum.
    bytes_ += entry.size;
  }
  inner_.Listed(entry);
}

void WalkTally::ProblemFound(const ProblemReport& problem) {
  if (run_.tally != nullptr) ++run_.tally->problems;
  // The inner reader goes first, since the flush in ReportFailureOnStderr can only push out what
  // is already written.
  inner_.ProblemFound(problem);
  if (problem.path.empty()) {
    ReportFailureOnStderr(run_, ProblemReason(problem));
  } else {
    ReportFailureOnStderr(run_, GbkToHost(problem.path) + ": " + ProblemReason(problem));
  }
}

void ReportFailureOnStderr(const BatchRun& run, const std::string& what) {
  if (run.json == nullptr) return;
  run.json->flush();  // the object comes before its line on a shared terminal
  std::fprintf(stderr, "kestra: %s: %s\n", GbkToHost(run.image_shown.view()).c_str(), what.c_str());
}

}  // namespace kestra
