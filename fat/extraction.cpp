// The extraction walk: every directory and file of the image is recreated
// below the destination, each file copied cluster by cluster with a progress
// step per cluster, then given its times and attributes.
//
// Names come from the image and are not trusted: each one becomes a single
// safe component through SafeHostComponent, and every directory and file is
// made by that component relative to the open directory above it, never
// through a path: a link planted in the destination is never followed, and
// the host path the reports carry decides nothing.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dosfile/attributes.h"
#include "dosfile/host_path.h"
#include "fat/dir_entry.h"
#include "fat/directory_chain.h"
#include "fat/fat_volume.h"
#include "fat/host_name.h"
#include "fat/image_reader.h"
#include "fat/same_contents.h"

namespace kestra {

namespace {

// A run of clusters that lie one after the other in the image is read and
// written in one piece of at most this many bytes.
constexpr std::size_t kRunBytes = std::size_t{64} * 1024;

// What the copy of a file needs, made once per image and used for every file.
struct CopyBuffers {
  std::vector<std::uint8_t> data;  // a whole number of clusters, at least one
  // The number of the file whose chain last passed each cluster.
  std::vector<std::uint32_t> passed_by = std::vector<std::uint32_t>(0x1000, 0);
  std::uint32_t file = 0;
};

struct ExtractWalk {
  const FatVolume& volume;
  NameRules names;
  WrittenFiles& written;  // what this run wrote, over all its images
  WalkEvents& events;
  HostPaths host_paths;
  const EntryFilter* filter;
  WalkedClusters walked;
  CopyBuffers buffers;
  // Subdirectories entered on the way down to the current one.
  int depth = 0;
  WalkSummary summary;
};

// One directory of the walk on the host: held open, and its host path.
struct HostLevel {
  HostDir& dir;
  const std::string& path;
};

void ExtractDir(std::span<const std::uint8_t> buffer, const std::string& image_prefix,
                const HostLevel& level, ExtractWalk& walk);

void Report(ExtractWalk& walk, ProblemKind kind, std::string path, int error = 0) {
  if (kind == ProblemKind::kDamagedDirectory || kind == ProblemKind::kDamagedFile) {
    ++walk.summary.damaged;
  } else {
    ++walk.summary.failed;
  }
  walk.events.ProblemFound({kind, std::move(path), error});
}

// The host path of the entry called name in the level's directory.
std::string PathIn(const HostLevel& level, std::string_view name) {
  std::string path = level.path;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// below is the entry's path inside the image with a "/" after it.
void ExtractDirectory(const EntryReport& entry, const std::string& below, const HostLevel& level,
                      ExtractWalk& walk) {
  const std::string& name = entry.name;
  const std::string safe = SafeHostComponent(name);
  if (safe.empty()) {
    Report(walk, ProblemKind::kCannotCreateDirectory, PathIn(level, name));
    return;
  }
  const std::string component = FitHostName(safe, level.dir.NameMax());
  const std::string path = PathIn(level, component);
  if (WasWalked(walk.walked, entry.first_cluster) || walk.depth == kMaxDirectoryDepth) {
    Report(walk, ProblemKind::kDamagedDirectory, path);
    return;
  }
  walk.events.DirectoryStarted(entry, path);
  if (component != safe) walk.events.FileRenamed({RenameReason::kTooLong, PathIn(level, safe)});
  Result<HostDir> inside = level.dir.MakeSubdir(component);
  if (!inside) {
    Report(walk, ProblemKind::kCannotCreateDirectory, path, inside.error());
    return;
  }
  RecordMadeDirectory(*inside, walk.written);
  // As DOS set them; a host that keeps no attributes for directories is no
  // reason to leave the directory out.
  (void)inside->SetAttributes(static_cast<std::uint16_t>(entry.attributes & ~kAttrDirectory));
  // As the kernel names it where it can (a directory merged into under
  // another spelling gives that one), else as built here.
  Result<std::string> resolved =
      walk.host_paths == HostPaths::kResolved ? inside->ResolvedPath() : Failure{ENOENT};
  const std::string& inside_path = resolved ? *resolved : path;
  std::vector<std::uint8_t> directory;
  const bool whole = ReadDirectoryChain(walk.volume, entry.first_cluster, walk.walked, directory);
  ++walk.depth;
  ExtractDir(directory, below, HostLevel{*inside, inside_path}, walk);
  --walk.depth;
  // After its contents, whose making moved it, as mcopy -m does; a host that
  // keeps no such time is no reason to fail the directory.
  (void)inside->SetWriteTime(entry.write_time);
  if (!whole) Report(walk, ProblemKind::kDamagedDirectory, path);
}

enum class CopyOutcome { kComplete, kDamagedChain, kReadFailed, kWriteFailed };

// One file's copy: where the chain stands and how much has been written.
struct FileCopy {
  const FatVolume& volume;
  Progress& progress;
  HostFile& output;
  std::int32_t size;
  CopyBuffers& buffers;
  std::uint16_t next;  // the cluster the copy takes next
  std::uint32_t cluster_bytes = volume.BytesPerCluster();
  std::int32_t written = 0;
  std::uint32_t steps = 0;
  std::uint32_t max_steps = volume.MaxChainLength();
  int error = 0;  // the errno of a failed read or write
};

// Bytes the cluster just taken gives the file: a whole cluster, except at the
// end of the chain or of the file, where the rest of the size decides.
std::uint32_t StepBytes(const FileCopy& copy, std::int32_t written) {
  if (ContinuesChain(copy.next) && std::uint32_t(copy.size - written) >= copy.cluster_bytes) {
    return copy.cluster_bytes;
  }
  const std::uint32_t rest = static_cast<std::uint32_t>(copy.size) % copy.cluster_bytes;
  return rest == 0 ? copy.cluster_bytes : rest;
}

void ShowProgress(const FileCopy& copy, std::int32_t written) {
  copy.progress.Step(copy.size > written ? static_cast<double>(written) / copy.size : 1.0);
}

// The next cluster of the chain as one step: a cluster outside the data area,
// a cluster the chain has passed before, or more steps than the image has
// clusters, is a damaged chain.
bool TakeCluster(FileCopy& copy, std::int32_t& position) {
  const std::uint16_t c = copy.next;
  // A cluster number past the data area (or the FAT) names no data.
  if (std::uint32_t{c} - 2 >= copy.max_steps) return false;
  std::uint32_t& passed_by = copy.buffers.passed_by[c];
  if (passed_by == copy.buffers.file || ++copy.steps > copy.max_steps) return false;
  passed_by = copy.buffers.file;
  position = copy.volume.ClusterOffset(c);
  copy.next = copy.volume.NextCluster(c);
  return true;
}

// Writes count bytes of the buffer to the file, leaving in count what was
// written; false on a failure or a short write.
bool WriteOut(FileCopy& copy, std::uint32_t& count) {
  const std::uint32_t wanted = count;
  const Result<std::size_t> written = copy.output.Write(std::span(copy.buffers.data).first(wanted));
  if (!written) {
    copy.error = written.error();
    return false;
  }
  count = static_cast<std::uint32_t>(*written);
  if (count == wanted) return true;
  // The host took no more: one more write of the rest says why (a full
  // disk, a file-size limit).
  const Result<std::size_t> rest =
      copy.output.Write(std::span(copy.buffers.data).subspan(count, wanted - count));
  copy.error = rest ? ENOSPC : rest.error();
  return false;
}

// A chain that stops (an end mark, a free, reserved or bad cluster) before
// the size is reached leaves the file short: that is damage too.
CopyOutcome EndOfChain(const FileCopy& copy) {
  return copy.written < copy.size ? CopyOutcome::kDamagedChain : CopyOutcome::kComplete;
}

// The copy a cluster at a time: the next cluster looked up before this one is
// read, the bar updated after each step; a short write (a full disk) ends it.
CopyOutcome CopyClusterByCluster(FileCopy& copy) {
  while (ContinuesChain(copy.next) && copy.written < copy.size) {
    std::int32_t position = 0;
    if (!TakeCluster(copy, position)) return CopyOutcome::kDamagedChain;
    const std::span<std::uint8_t> into =
        std::span(copy.buffers.data).first(StepBytes(copy, copy.written));
    const Result<std::size_t> read = copy.volume.Source().ReadAt(std::uint64_t(position), into);
    if (!read) {
      copy.error = read.error();
      return CopyOutcome::kReadFailed;
    }
    std::uint32_t n = static_cast<std::uint32_t>(*read);
    const bool short_read = n < into.size();
    if (!WriteOut(copy, n)) return CopyOutcome::kWriteFailed;
    copy.written += static_cast<std::int32_t>(n);
    ShowProgress(copy, copy.written);
    // The image ends inside the cluster: what it gave is kept.
    if (short_read) return CopyOutcome::kDamagedChain;
  }
  return EndOfChain(copy);
}

// Clusters of the chain that follow each other in the image, taken as the
// single steps would take them: one read and one write move them all.
struct ClusterRun {
  std::uint16_t first = 0;
  std::uint32_t steps_before = 0;
  std::uint32_t clusters = 0;
  std::int32_t position = 0;
  std::uint32_t bytes = 0;
  bool damaged = false;  // the chain is damaged at the cluster after the run
};

ClusterRun TakeRun(FileCopy& copy) {
  ClusterRun run;
  run.first = copy.next;
  run.steps_before = copy.steps;
  const std::size_t room = copy.buffers.data.size() / copy.cluster_bytes;
  std::int32_t planned = copy.written;
  std::int64_t expected = 0;
  while (ContinuesChain(copy.next) && planned < copy.size && run.clusters < room) {
    if (run.clusters > 0 && copy.volume.ClusterOffset(copy.next) != expected) break;
    std::int32_t position = 0;
    if (!TakeCluster(copy, position)) {
      run.damaged = true;
      break;
    }
    if (run.clusters == 0) run.position = position;
    const std::uint32_t n = StepBytes(copy, planned);
    planned += static_cast<std::int32_t>(n);
    run.bytes += n;
    ++run.clusters;
    expected = std::int64_t{position} + copy.cluster_bytes;
  }
  return run;
}

// Gives the run's clusters back to the chain, for the cluster-by-cluster copy.
void UndoRun(FileCopy& copy, const ClusterRun& run) {
  for (std::uint32_t i = 0; i < run.clusters; ++i) copy.buffers.passed_by[run.first + i] = 0;
  copy.steps = run.steps_before;
  copy.next = run.first;
}

// The bar as the single steps would have left it after each cluster of the
// run that bytes cover in full.
void ShowRunProgress(FileCopy& copy, const ClusterRun& run, std::uint32_t bytes) {
  std::uint32_t done = 0;
  for (std::uint32_t i = 0; i < run.clusters; ++i) {
    done += std::min<std::uint32_t>(copy.cluster_bytes, run.bytes - done);
    if (done > bytes) return;
    ShowProgress(copy, copy.written + static_cast<std::int32_t>(done));
  }
}

// False when the image does not give the whole run (it ends inside it, or a
// read fails): nothing is written then.
bool ReadRun(FileCopy& copy, const ClusterRun& run) {
  const std::span<std::uint8_t> into = std::span(copy.buffers.data).first(run.bytes);
  const Result<std::size_t> n = copy.volume.Source().ReadAt(std::uint64_t(run.position), into);
  return n && *n == run.bytes;
}

// The copy in runs of adjacent clusters, with the bar moving as it would a
// cluster at a time. Where the image cannot give a whole run, the rest of the
// file goes cluster by cluster, so short and failed reads end as they would.
CopyOutcome CopyClusters(FileCopy& copy) {
  while (ContinuesChain(copy.next) && copy.written < copy.size) {
    const ClusterRun run = TakeRun(copy);
    if (run.clusters > 0) {
      if (!ReadRun(copy, run)) {
        UndoRun(copy, run);
        return CopyClusterByCluster(copy);
      }
      std::uint32_t n = run.bytes;
      const bool whole = WriteOut(copy, n);
      if (copy.error != 0) return CopyOutcome::kWriteFailed;
      ShowRunProgress(copy, run, n);
      if (!whole) return CopyOutcome::kWriteFailed;
      copy.written += static_cast<std::int32_t>(n);
    }
    if (run.damaged) return CopyOutcome::kDamagedChain;
  }
  return EndOfChain(copy);
}

void ReportCopy(ExtractWalk& walk, CopyOutcome outcome, const std::string& path, int error) {
  switch (outcome) {
    case CopyOutcome::kComplete:
      break;
    case CopyOutcome::kDamagedChain:
      Report(walk, ProblemKind::kDamagedFile, path);
      break;
    case CopyOutcome::kReadFailed:
      Report(walk, ProblemKind::kCannotReadImage, path, error);
      break;
    case CopyOutcome::kWriteFailed:
      Report(walk, ProblemKind::kCannotWriteFile, path, error);
      break;
  }
}

void ExtractFile(const EntryReport& entry, const HostLevel& level, ExtractWalk& walk) {
  const std::string& name = entry.name;
  const std::string component = SafeHostComponent(name);
  if (component.empty()) {
    Report(walk, ProblemKind::kCannotCreateFile, PathIn(level, name));
    return;
  }
  const FilePlace place = PlaceFile(
      level.dir, component, walk.written,
      [&](const FoundEntry& there) { return SameContents(walk.volume, entry, level.dir, there); });
  const std::string path = PathIn(level, place.name);
  // A failed create leaves a file that was there alone, so nothing is left to
  // clean up here.
  Result<HostFile> output = level.dir.CreateFile(place.name);
  if (!output) {
    Report(walk, ProblemKind::kCannotCreateFile, path, output.error());
    return;
  }
  Record(level.dir, place.name, *output, walk.written);
  walk.events.FileStarted(entry, path);
  ++walk.buffers.file;  // no cluster has been passed by this file yet
  // A size past 2 GB reads as negative, as it always has: nothing is copied.
  const auto size = static_cast<std::int32_t>(entry.size);
  FileCopy copy{walk.volume, walk.events, *output, size, walk.buffers, entry.first_cluster};
  const CopyOutcome outcome = CopyClusters(copy);
  // Times after all data, attributes last, so read-only cannot stop the
  // writes before it. The host cannot keep a creation time; a file whose
  // times or attributes did not take is still the file, as it always was.
  // The classic run knows no access dates and leaves the host's.
  output->SetTimes(entry.write_time, walk.names.long_names
                                         ? std::optional<std::uint32_t>(entry.access_date)
                                         : std::nullopt);
  (void)output->Close(entry.attributes);
  walk.events.FileFinished(entry);
  if (place.renamed || place.shortened) {
    const RenameReason reason = place.renamed ? RenameReason::kTaken : RenameReason::kTooLong;
    walk.events.FileRenamed({reason, PathIn(level, component)});
  }
  ReportCopy(walk, outcome, path, copy.error);
  // A file cut by a failed write would look whole with the image's times; a
  // damaged chain keeps what could be read.
  if (outcome == CopyOutcome::kWriteFailed) (void)level.dir.RemoveFile(place.name);
}

// image_prefix is the path inside the image of the directory being walked,
// with a "/" after it; empty in the root.
void ExtractEntry(const DirEntry& entry, const std::string& image_prefix, const HostLevel& level,
                  ExtractWalk& walk) {
  std::string image_path = image_prefix + entry.name;
  const bool directory = (entry.attributes & kAttrDirectory) != 0;
  if (walk.filter != nullptr && !walk.filter->Takes(image_path, directory)) return;
  const EntryReport report = ReportOf(entry, std::move(image_path));
  if (directory) {
    ExtractDirectory(report, report.image_path + "/", level, walk);
  } else {
    ExtractFile(report, level, walk);
  }
}

void ExtractDir(std::span<const std::uint8_t> buffer, const std::string& image_prefix,
                const HostLevel& level, ExtractWalk& walk) {
  WalkDirectoryBuffer(buffer, walk.names, [&](const DirEntry& entry) {
    ExtractEntry(entry, image_prefix, level, walk);
  });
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
  ExtractWalk walk{*volume,        names, written, events, options.host_paths,
                   options.filter, {},    {},      0,      {}};
  const std::size_t cluster_bytes = volume->BytesPerCluster();
  walk.buffers.data.resize(std::max<std::size_t>(kRunBytes / cluster_bytes, 1) * cluster_bytes);
  Result<std::string> resolved =
      options.host_paths == HostPaths::kResolved ? destination.ResolvedPath() : Failure{ENOENT};
  ExtractDir(volume->RootDirectory(), std::string(),
             HostLevel{destination, resolved ? *resolved : destination_path}, walk);
  return walk.summary;
}

}  // namespace kestra
