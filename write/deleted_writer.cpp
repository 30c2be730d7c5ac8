// Names come from the image and are not trusted, a deleted entry's no less
// than a live one's: each becomes one safe component through
// SafeHostComponent, and every folder and file is made by that component
// relative to the open folder above it, never through a path.
#include "write/deleted_writer.h"

#include <cerrno>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "disk/attributes.h"
#include "fat/chain_copy.h"
#include "fat/deleted_walk.h"
#include "fat/tree_walk.h"
#include "host/host_path.h"
#include "write/file_chain_sink.h"
#include "write/host_name.h"
#include "write/same_contents.h"

namespace kestra {

namespace {

constexpr char kRecoveryFolder[] = ".deleted";

// The names the image's root directory holds, as the host would be given
// them, letters folded.
class RootNames final : public TreeVisitor {
 public:
  void File(const EntryReport& file, TreeWalk& /*walk*/) override { Add(file.name); }
  void Directory(const EntryReport& directory, TreeWalk& /*walk*/) override { Add(directory.name); }
  bool Holds(const std::string& name) const { return names_.contains(FoldedHostName(name)); }

 private:
  void Add(const std::string& name) { names_.insert(FoldedHostName(SafeHostComponent(name))); }

  std::set<std::string> names_;
};

// Which directory of the image a folder inside the recovery folder mirrors.
bool Mirrors(const PathStep& step, const EntryReport& directory, bool deleted) {
  return step.deleted == deleted && step.directory.image_path == directory.image_path &&
         step.directory.first_cluster == directory.first_cluster;
}

// One folder made inside the recovery folder, held open while the walk is
// in what it mirrors; dir is empty where it could not be made (said once),
// and nothing goes below it.
struct MirrorLevel {
  EntryReport directory;
  bool deleted = false;
  std::optional<HostDir> dir;
  std::string path;
};

class DeletedWriter final : public DeletedVisitor {
 public:
  DeletedWriter(const FatVolume& volume, WrittenFiles& written, WalkEvents& events,
                const ExtractOptions& options, HostDir& destination, std::string folder_path,
                std::string folder)
      : volume_(volume),
        buffers_(volume),
        written_(written),
        events_(events),
        options_(options),
        destination_(destination),
        folder_path_(std::move(folder_path)),
        folder_(std::move(folder)) {}

  void File(const DeletedReport& file, DeletedWalk& walk) override;
  void Directory(const DeletedReport& directory, DeletedWalk& walk) override {
    (void)walk.Descend(directory);
  }
  // Leaves every folder still open, each given the time of what it mirrors.
  void Finish() { LeaveTo(0); }
  WalkSummary Summary() const { return summary_; }

 private:
  HostDir* FolderFor(const std::vector<PathStep>& path);
  HostDir* RecoveryFolder();
  void Enter(HostDir& parent, const std::string& parent_path, const PathStep& step);
  void LeaveTo(std::size_t depth);
  void Report(ProblemKind kind, std::string path, int error = 0);
  const std::string& PathOf(std::size_t depth) const {
    return depth == 0 ? folder_path_ : levels_[depth - 1].path;
  }

  const FatVolume& volume_;
  ChainBuffers buffers_;
  WrittenFiles& written_;
  WalkEvents& events_;
  const ExtractOptions& options_;
  HostDir& destination_;
  std::string folder_path_;
  std::string folder_;
  std::optional<HostDir> folder_dir_;  // made with the first file to be written
  bool folder_failed_ = false;
  std::deque<MirrorLevel> levels_;  // the folders inside it, down to the current one
  WalkSummary summary_;
  bool bounded_ = false;  // the image's bound is reached: nothing more is written
};

void DeletedWriter::Report(ProblemKind kind, std::string path, int error) {
  ++summary_.failed;
  events_.ProblemFound({kind, std::move(path), error});
}

HostDir* DeletedWriter::RecoveryFolder() {
  if (folder_dir_) return &*folder_dir_;
  if (folder_failed_) return nullptr;
  Result<HostDir> made = destination_.MakeSubdir(folder_);
  if (!made) {
    folder_failed_ = true;
    Report(ProblemKind::kCannotCreateDirectory, folder_path_, made.error());
    return nullptr;
  }
  RecordMadeDirectory(*made, written_);
  folder_dir_.emplace(std::move(*made));
  if (options_.host_paths == HostPaths::kResolved) {
    if (Result<std::string> resolved = folder_dir_->ResolvedPath()) folder_path_ = *resolved;
  }
  return &*folder_dir_;
}

void DeletedWriter::LeaveTo(std::size_t depth) {
  while (levels_.size() > depth) {
    MirrorLevel& level = levels_.back();
    // After its contents, whose making moved it, as the live tree's.
    if (level.dir) (void)level.dir->SetWriteTime(level.directory.write_time);
    levels_.pop_back();
  }
}

// A folder named as the directory it mirrors; where a file already took
// that name in the recovery folder (a deleted file and a deleted directory
// of one name), the first "~N" that is free.
void DeletedWriter::Enter(HostDir& parent, const std::string& parent_path, const PathStep& step) {
  MirrorLevel& level = levels_.emplace_back();
  level.directory = step.directory;
  level.deleted = step.deleted;
  const std::string safe = SafeHostComponent(step.directory.name);
  level.path = JoinHostPath(parent_path, safe.empty() ? step.directory.name : safe);
  if (safe.empty()) {
    Report(ProblemKind::kCannotCreateDirectory, level.path);
    return;
  }
  constexpr unsigned kMostTries = 100;
  Result<HostDir> made = Failure{ENOTDIR};
  std::string component;
  for (unsigned n = 1; n <= kMostTries && !made && made.error() == ENOTDIR; ++n) {
    component = FitHostName(safe, parent.NameMax(), n == 1 ? 0 : n);
    made = parent.MakeSubdir(component);
  }
  level.path = JoinHostPath(parent_path, component);
  if (!made) {
    Report(ProblemKind::kCannotCreateDirectory, level.path, made.error());
    return;
  }
  RecordMadeDirectory(*made, written_);
  (void)made->SetAttributes(
      static_cast<std::uint16_t>(step.directory.attributes & ~kAttrDirectory));
  level.dir.emplace(std::move(*made));
  if (options_.host_paths == HostPaths::kResolved) {
    if (Result<std::string> resolved = level.dir->ResolvedPath()) level.path = *resolved;
  }
}

// The folder a file of the directory at the end of path goes into: the
// folders the walk has left are left, the ones it has entered are made.
// Null where one of them could not be made.
HostDir* DeletedWriter::FolderFor(const std::vector<PathStep>& path) {
  std::size_t kept = 0;
  while (kept < levels_.size() && kept < path.size() &&
         Mirrors(path[kept], levels_[kept].directory, levels_[kept].deleted)) {
    ++kept;
  }
  LeaveTo(kept);
  HostDir* folder = RecoveryFolder();
  if (folder == nullptr) return nullptr;
  for (std::size_t depth = 0; depth < levels_.size(); ++depth) {
    if (!levels_[depth].dir) return nullptr;
    folder = &*levels_[depth].dir;
  }
  for (std::size_t depth = levels_.size(); depth < path.size(); ++depth) {
    Enter(*folder, PathOf(depth), path[depth]);
    if (!levels_.back().dir) return nullptr;
    folder = &*levels_.back().dir;
  }
  return folder;
}

void DeletedWriter::File(const DeletedReport& file, DeletedWalk& walk) {
  if (bounded_ || file.recovery.state == DeletedState::kLost) return;
  HostDir* folder = FolderFor(walk.Path());
  if (folder == nullptr) return;
  const std::string& folder_path = PathOf(levels_.size());
  const std::string component = SafeHostComponent(file.entry.name);
  if (component.empty()) {
    Report(ProblemKind::kCannotCreateFile, JoinHostPath(folder_path, file.entry.name));
    return;
  }
  const std::uint32_t bytes = file.recovery.reachable_bytes;
  const auto copy_into = [&](ChainSink& sink, ChainBuffers& buffers) {
    NoProgress quiet;
    return walk.Copy(file, bytes, sink, quiet, buffers);
  };
  const FilePlace place = PlaceFile(*folder, component, written_, [&](const FoundEntry& there) {
    ChainBuffers compared(volume_);
    return SameCopiedBytes(*folder, there, bytes,
                           [&](ChainSink& sink) { return copy_into(sink, compared); });
  });
  DeletedWrite report{DeletedListingOf(file), JoinHostPath(folder_path, place.name), bytes, false};
  if (place.written_before) {
    events_.DeletedWritten(report);
    return;
  }
  Result<HostFile> output = folder->CreateFile(place.name, options_.read_only);
  if (!output) {
    Report(ProblemKind::kCannotCreateFile, report.host_path, output.error());
    return;
  }
  Record(*folder, place.name, *output, written_);
  FileChainSink sink(*output);
  const CopyResult copied = copy_into(sink, buffers_);
  if (copied.outcome == CopyOutcome::kWriteFailed || copied.outcome == CopyOutcome::kOutputBound) {
    // Cut by the host or by the bound: it would look whole, so it never
    // gets its name.
    output->Discard();
    if (copied.outcome == CopyOutcome::kOutputBound) {
      bounded_ = true;
      Report(ProblemKind::kOutputBound, report.host_path);
    } else {
      Report(ProblemKind::kCannotWriteFile, report.host_path, copied.error);
    }
    return;
  }
  // What the image could not give (it ends, a sector is damaged) leaves
  // the file as far as it gave: that is said, and fails nothing.
  report.cut_by_image = copied.outcome != CopyOutcome::kComplete;
  report.written_bytes = static_cast<std::uint32_t>(sink.Written());
  output->SetTimes(file.entry.write_time, file.entry.access_date);
  const Status named = output->Close(file.entry.attributes);
  if (!output->Named()) {
    Report(ProblemKind::kCannotWriteFile, report.host_path, named.error());
    return;
  }
  events_.DeletedWritten(report);
  if (place.renamed || place.shortened) {
    const RenameReason reason = place.renamed ? RenameReason::kTaken : RenameReason::kTooLong;
    events_.FileRenamed({reason, JoinHostPath(folder_path, component)});
  }
}

}  // namespace

std::string RecoveryFolderName(const FatVolume& volume, const NameRules& names) {
  RootNames root;
  TreeWalk(volume, names, nullptr, root).WalkRoot();
  std::string name = kRecoveryFolder;
  for (unsigned n = 2; root.Holds(name); ++n) {
    name = std::string(kRecoveryFolder) + "~" + std::to_string(n);
  }
  return name;
}

// NOLINTNEXTLINE(readability-function-size): the walk's inputs, each one its own
WalkSummary UndeleteImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
                          HostDir& destination, const std::string& destination_path,
                          WrittenFiles& written, WalkEvents& events,
                          const ExtractOptions& options) {
  const std::optional<FatVolume> volume = FatVolume::Open(image, params);
  if (!volume) return WalkSummary{false, 0, 0};  // the live tree said why
  const std::string folder = RecoveryFolderName(*volume, names);
  DeletedWriter writer(*volume, written, events, options, destination,
                       JoinHostPath(destination_path, folder), folder);
  DeletedWalk(*volume, names, options.filter, writer).WalkRoot();
  writer.Finish();
  return writer.Summary();
}

}  // namespace kestra
