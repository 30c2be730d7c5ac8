// Names come from the image and are not trusted: each one becomes a single
// safe component through SafeHostComponent, and every directory and file is
// made by that component relative to the open directory above it, never
// through a path: a link planted in the destination is never followed, and
// the host path the reports carry decides nothing.
#include "write/tree_writer.h"

#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "disk/attributes.h"
#include "fat/chain_copy.h"
#include "fat/fat_volume.h"
#include "fat/tree_walk.h"
#include "write/file_chain_sink.h"
#include "write/host_name.h"
#include "write/same_contents.h"

namespace kestra {

namespace {

// One directory of the walk on the host: held open, and its host path.
struct HostLevel {
  HostDir& dir;
  std::string path;
};

// The host path of the entry called name in the level's directory.
std::string PathIn(const HostLevel& level, std::string_view name) {
  std::string path = level.path;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

class TreeWriter final : public TreeVisitor {
 public:
  TreeWriter(const FatVolume& volume, WrittenFiles& written, WalkEvents& events,
             const ExtractOptions& options, HostLevel destination)
      : buffers_(volume),
        written_(written),
        events_(events),
        host_paths_(options.host_paths),
        read_only_(options.read_only) {
    levels_.push_back(std::move(destination));
  }

  void File(const EntryReport& file, TreeWalk& walk) override;
  void Directory(const EntryReport& directory, TreeWalk& walk) override;
  WalkSummary Summary() const { return summary_; }

 private:
  void Report(ProblemKind kind, std::string path, int error = 0);
  void ReportCopy(const CopyResult& copied, const std::string& path);

  ChainBuffers buffers_;
  WrittenFiles& written_;  // what this run wrote, over all its images
  WalkEvents& events_;
  HostPaths host_paths_;
  HostDir::ReadOnlyFiles read_only_;
  // The destination, then each directory entered on the way down; deques,
  // so that what stands in them stays where it is while they grow.
  std::deque<HostLevel> levels_;
  std::deque<HostDir> opened_;  // the directories of levels_ after the first
  WalkSummary summary_;
  // The image's files gave all they may: nothing more is made.
  bool bounded_ = false;
};

void TreeWriter::Report(ProblemKind kind, std::string path, int error) {
  if (kind == ProblemKind::kDamagedDirectory || kind == ProblemKind::kDamagedFile ||
      kind == ProblemKind::kCrossLinkedFile) {
    ++summary_.damaged;
  } else {
    ++summary_.failed;
  }
  events_.ProblemFound({kind, std::move(path), error});
}

void TreeWriter::Directory(const EntryReport& entry, TreeWalk& walk) {
  if (bounded_) return;
  const HostLevel& level = levels_.back();
  const std::string safe = SafeHostComponent(entry.name);
  if (safe.empty()) {
    Report(ProblemKind::kCannotCreateDirectory, PathIn(level, entry.name));
    return;
  }
  const std::string component = FitHostName(safe, level.dir.NameMax());
  const std::string path = PathIn(level, component);
  if (walk.WasWalked(entry) || walk.AtMaxDepth()) {
    Report(ProblemKind::kDamagedDirectory, path);
    return;
  }
  events_.DirectoryStarted(entry, path);
  if (component != safe) events_.FileRenamed({RenameReason::kTooLong, PathIn(level, safe)});
  Result<HostDir> inside = level.dir.MakeSubdir(component);
  if (!inside) {
    Report(ProblemKind::kCannotCreateDirectory, path, inside.error());
    return;
  }
  RecordMadeDirectory(*inside, written_);
  // As DOS set them; a host that keeps no attributes for directories is no
  // reason to leave the directory out.
  (void)inside->SetAttributes(static_cast<std::uint16_t>(entry.attributes & ~kAttrDirectory));
  // As the kernel names it where it can (a directory merged into under
  // another spelling gives that one), else as built here.
  HostDir& here = opened_.emplace_back(std::move(*inside));
  levels_.push_back(HostLevel{here, path});
  if (host_paths_ == HostPaths::kResolved) {
    if (Result<std::string> resolved = here.ResolvedPath()) levels_.back().path = *resolved;
  }
  const bool whole = walk.Descend(entry);
  levels_.pop_back();
  // After its contents, whose making moved it, as mcopy -m does; a host that
  // keeps no such time is no reason to fail the directory.
  (void)here.SetWriteTime(entry.write_time);
  opened_.pop_back();
  if (!whole) Report(ProblemKind::kDamagedDirectory, path);
}

void TreeWriter::ReportCopy(const CopyResult& copied, const std::string& path) {
  switch (copied.outcome) {
    case CopyOutcome::kComplete:
      break;
    case CopyOutcome::kDamagedChain:
      Report(ProblemKind::kDamagedFile, path);
      break;
    case CopyOutcome::kReadFailed:
      Report(ProblemKind::kCannotReadImage, path, copied.error);
      break;
    case CopyOutcome::kWriteFailed:
      Report(ProblemKind::kCannotWriteFile, path, copied.error);
      break;
    case CopyOutcome::kOutputBound:
      Report(ProblemKind::kOutputBound, path);
      bounded_ = true;
      break;
  }
  if (copied.outcome == CopyOutcome::kComplete && copied.cross_linked) {
    Report(ProblemKind::kCrossLinkedFile, path);
  }
}

void TreeWriter::File(const EntryReport& entry, TreeWalk& walk) {
  if (bounded_) return;
  const HostLevel& level = levels_.back();
  const std::string component = SafeHostComponent(entry.name);
  if (component.empty()) {
    Report(ProblemKind::kCannotCreateFile, PathIn(level, entry.name));
    return;
  }
  const FatVolume& volume = walk.Volume();
  const FilePlace place = PlaceFile(level.dir, component, written_, [&](const FoundEntry& there) {
    return SameContents(volume, entry, level.dir, there);
  });
  const std::string path = PathIn(level, place.name);
  if (place.written_before) {
    // This run wrote these very bytes there already: nothing to write again,
    // also where that file is read-only.
    events_.FileStarted(entry, path);
    events_.FileFinished(entry);
    return;
  }
  // A failed create leaves what stood there alone, so nothing is left to
  // clean up here.
  Result<HostFile> output = level.dir.CreateFile(place.name, read_only_);
  if (!output) {
    Report(ProblemKind::kCannotCreateFile, path, output.error());
    return;
  }
  Record(level.dir, place.name, *output, written_);
  events_.FileStarted(entry, path);
  FileChainSink sink(*output);
  const CopyResult copied =
      CopyChain(volume, entry.first_cluster, entry.size, sink, events_, buffers_);
  // A file cut by a failed write never gets its name; a damaged chain keeps
  // what could be read. Times after all data, attributes last, so read-only
  // cannot stop the writes before it, and the name after them. The host
  // cannot keep a creation time; a file whose times or attributes did not
  // take is still the file, as it always was.
  Status named = Ok();
  // A file cut by a failed write, or by the image's bound, would look whole
  // with the image's times: it is never named. A damaged chain keeps what
  // could be read.
  const bool cut =
      copied.outcome == CopyOutcome::kWriteFailed || copied.outcome == CopyOutcome::kOutputBound;
  if (cut) {
    output->Discard();
  } else {
    output->SetTimes(entry.write_time, entry.access_date);
    named = output->Close(entry.attributes);
  }
  events_.FileFinished(entry);
  if (place.renamed || place.shortened) {
    const RenameReason reason = place.renamed ? RenameReason::kTaken : RenameReason::kTooLong;
    events_.FileRenamed({reason, PathIn(level, component)});
  }
  if (!cut && !output->Named()) {
    Report(ProblemKind::kCannotWriteFile, path, named.error());
    return;
  }
  ReportCopy(copied, path);
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): the walk's inputs, each one its own
WalkSummary ExtractImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
                         HostDir& destination, const std::string& destination_path,
                         WrittenFiles& written, WalkEvents& events, const ExtractOptions& options) {
  const std::optional<FatVolume> volume = FatVolume::Open(image, params);
  if (!volume) {
    events.ProblemFound({ProblemKind::kBadLayout, {}, 0});
    return WalkSummary{false, 0, 0};
  }
  HostLevel top{destination, destination_path};
  if (options.host_paths == HostPaths::kResolved) {
    if (Result<std::string> resolved = destination.ResolvedPath()) top.path = *resolved;
  }
  TreeWriter writer(*volume, written, events, options, std::move(top));
  TreeWalk(*volume, names, options.filter, writer).WalkRoot();
  return writer.Summary();
}

}  // namespace kestra
