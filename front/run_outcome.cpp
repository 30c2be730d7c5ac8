/*
 * Gathers failures as host-text path and reason pairs, counts images, and derives the exit status
 * from both. Program paths pass through LinuxPathOf on their way in, so WriteFailureLines only has
 * to join strings. Pieces handled separately are merged with Absorb, whose call order decides the
 * order of the lines.
 */
#include "front/run_outcome.h"

#include <unistd.h>

#include <cstring>

#include "host/codepage.h"
#include "host/full_io.h"
#include "text/gbk_bytes.h"

namespace kestra {

void RunOutcome::Fail(const ShortString& shown_path, const std::string& reason) {
  failures_.push_back({LinuxPathOf(shown_path), reason});
}

void RunOutcome::WalkProblems(const std::vector<ProblemReport>& problems,
                              const ShortString& shown_prefix) {
  // With a prefix, only the prefix has its drive dropped and separators changed; the path inside
  // the image is just converted to host text.
  for (const ProblemReport& problem : problems) {
    const std::string linux_path = LinuxPathOf(shown_prefix);
    failures_.push_back({shown_prefix.empty() ? LinuxPathOf(ShortString(problem.path))
                                              : linux_path + GbkToHost(problem.path),
                         ProblemReason(problem)});
  }
}

void RunOutcome::UsageFailed(const ShortString& as_given, const std::string& reason) {
  usage_failed_ = true;
  failures_.push_back({GbkToHost(as_given.view()), reason});
}

void RunOutcome::Absorb(const RunOutcome& other) {
  images_ += other.images_;
  usage_failed_ = usage_failed_ || other.usage_failed_;
  failures_.insert(failures_.end(), other.failures_.begin(), other.failures_.end());
}

// A usage error outranks everything. A run without failures still gives 1 when no image was
// counted.
int RunOutcome::ExitStatus() const {
  if (usage_failed_) return kExitUsage;
  return failures_.empty() && images_ > 0 ? kExitSuccess : kExitFailure;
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

std::string LinuxPathOf(const ShortString& shown_path) {
  const std::string_view dos = shown_path.view();
  // Skips a drive: "C:\OUT" is read from index 2 and gives "/OUT".
  std::size_t i = dos.size() >= 2 && dos[1] == ':' ? 2 : 0;
  std::string path;
  for (; i < dos.size();) {
    // Steps by whole characters, because the second byte of a GBK pair can equal a backslash and
    // must not become a slash.
    const std::size_t bytes = GbkCharBytes(dos, i);
    if (bytes == 1 && dos[i] == '\\') {
      path += '/';
    } else {
      path.append(dos.substr(i, bytes));
    }
    i += bytes;
  }
  return GbkToHost(path);
}

std::string ProblemReason(const ProblemReport& problem) {
  // A system error number, when there is one, is more exact than the kind and wins.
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
  }
  return "failed";
}

}  // namespace kestra
