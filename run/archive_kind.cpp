#include "run/archive_kind.h"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "archive/archive_reader.h"
#include "host/file_handles.h"
#include "run/host_source.h"
#include "run/kinds.h"
#include "write/temp_files.h"

namespace kestra {

namespace {

// Archives inside archives are followed one level deep; a deeper one is a
// member of no kind.
constexpr int kMaxArchiveDepth = 2;

// One line for what keeps a member, or the rest of the archive, from being
// looked at: "  C:\DISKS\GAMES.ZIP\BIG.IMA: member larger than ...".
// The run's outcome fails with it, as standard error says at the end.
void WriteProblemLine(const FoundFile& file, const ImageName& name, const std::string& reason) {
  file.reporter.ArchiveProblem(name, reason);
  file.outcome.Fail(name.HostPath(), reason);
}

std::string CopyProblemText(const ArchiveReader::Copied& copied) {
  std::string text = ArchiveProblemText(copied.problem);
  if (copied.error != 0) text += std::string(" (") + std::strerror(copied.error) + ")";
  return text;
}

// The member NextMember gave last, unpacked into a temporary file made as
// the temporary plain image is, then asked the kind table; the file goes
// again on every path. What kept it from being whole, if anything.
ArchiveProblem HandleMember(const FoundFile& archive, ArchiveReader& reader,
                            const ImageName& name) {
  Result<TempFile> temp = CreateTempFile(archive.run.temp_directory);
  if (!temp) {
    WriteProblemLine(archive, name,
                     CopyProblemText({0, ArchiveProblem::kCannotWrite, temp.error()}));
    return ArchiveProblem::kCannotWrite;
  }
  HostFileSink sink(temp->handle);
  const ArchiveReader::Copied copied = reader.CopyMember(sink);
  if (copied.problem == ArchiveProblem::kNone) {
    HandleFoundFile(FoundFile{archive.run, archive.outcome, temp->handle, name, archive.reporter,
                              archive.turn, reader.Budget()});
  } else {
    WriteProblemLine(archive, name, CopyProblemText(copied));
  }
  (void)RemoveTempFile(*temp);
  return copied.problem;
}

}  // namespace

std::optional<Probed> ProbeArchive(ByteSource& /*source*/, const FoundFile& file) {
  if (file.name.archive_depth >= kMaxArchiveDepth) return std::nullopt;
  std::optional<ArchiveReader> reader = ArchiveReader::Open(file.handle, {}, file.archive_budget);
  if (!reader) return std::nullopt;
  return ArchiveFound{std::move(*reader)};
}

void HandleMembers(const FoundFile& file, ArchiveReader& archive) {
  const bool single_file = archive.IsSingleFile();
  const bool one_image = single_file || IsImzName(file.name.leaf);
  const bool hold_images = file.run.plan.archives_hold_images;
  const int images_before = file.outcome.Images();
  bool problem = false;
  for (;;) {
    const ArchiveReader::Next next = archive.NextMember();
    if (next.problem != ArchiveProblem::kNone) {
      WriteProblemLine(file, file.name, ArchiveProblemText(next.problem));
      problem = true;
      break;
    }
    if (!next.member) break;
    const ArchiveMember& member = *next.member;
    if (member.directory) continue;
    const ImageName name = MemberImageName(file.name, member.name, single_file, one_image);
    if (!member.regular) {
      // A link or a device in the archive is no image, and is never made.
      if (!hold_images) file.reporter.NotAnImage(name, false);
      continue;
    }
    const ArchiveProblem copied = HandleMember(file, archive, name);
    problem = problem || copied != ArchiveProblem::kNone;
    // Damage ends the archive with the member's line, and so does its
    // total: nothing follows it.
    if (copied == ArchiveProblem::kDamaged || copied == ArchiveProblem::kTooMuchInAll) break;
  }
  // A member that could not be looked at has said so already.
  if (hold_images && !problem && !file.run.Stopped() && file.outcome.Images() == images_before) {
    file.reporter.ArchiveProblem(file.name, "no image found");
    file.outcome.Fail(file.name.HostPath(), "no image found");
  }
}

}  // namespace kestra
