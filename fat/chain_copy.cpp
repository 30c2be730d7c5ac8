#include "fat/chain_copy.h"

#include <algorithm>
#include <cerrno>

namespace kestra {

namespace {

// A run of clusters that lie one after the other in the image is read and
// written in one piece of at most this many bytes.
constexpr std::size_t kRunBytes = std::size_t{64} * 1024;

// One file's copy: where the chain stands and how much has been written.
struct FileCopy {
  const FatVolume& volume;
  Progress& progress;
  ChainSink& output;
  std::uint32_t size;
  ChainBuffers& buffers;
  std::uint16_t next;  // the cluster the copy takes next
  std::uint32_t cluster_bytes = volume.BytesPerCluster();
  std::uint32_t written = 0;
  std::uint32_t steps = 0;
  std::uint32_t max_steps = volume.MaxChainLength();
  int error = 0;  // the errno of a failed read or write
  bool cross_linked = false;
};

// Bytes the cluster just taken gives the file: a whole cluster, or the rest
// of the size where that is less. A chain that ends early keeps all it read.
std::uint32_t StepBytes(const FileCopy& copy, std::uint32_t written) {
  return std::min(copy.cluster_bytes, copy.size - written);
}

void ShowProgress(const FileCopy& copy, std::uint32_t written) {
  copy.progress.Step(copy.size > written ? static_cast<double>(written) / copy.size : 1.0);
}

// False, with nothing taken, when bytes more would pass the image's bound.
bool TakeOutput(FileCopy& copy, std::uint32_t bytes) {
  if (bytes > copy.buffers.output_left) return false;
  copy.buffers.output_left -= bytes;
  return true;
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
  // Another file's chain passed here before: the two share their clusters.
  if (passed_by != 0) copy.cross_linked = true;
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
    if (!TakeOutput(copy, n)) return CopyOutcome::kOutputBound;
    if (!WriteOut(copy, n)) return CopyOutcome::kWriteFailed;
    copy.written += n;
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
  std::uint32_t planned = copy.written;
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
    planned += n;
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
    ShowProgress(copy, copy.written + done);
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
      if (!TakeOutput(copy, run.bytes)) return CopyOutcome::kOutputBound;
      std::uint32_t n = run.bytes;
      const bool whole = WriteOut(copy, n);
      if (copy.error != 0) return CopyOutcome::kWriteFailed;
      ShowRunProgress(copy, run, n);
      if (!whole) return CopyOutcome::kWriteFailed;
      copy.written += n;
    }
    if (run.damaged) return CopyOutcome::kDamagedChain;
  }
  return EndOfChain(copy);
}

}  // namespace

ChainBuffers::ChainBuffers(const FatVolume& volume) {
  const std::size_t cluster_bytes = volume.BytesPerCluster();
  data.resize(std::max<std::size_t>(kRunBytes / cluster_bytes, 1) * cluster_bytes);
  const Result<std::uint64_t> image_bytes = volume.Source().Size();
  output_left = image_bytes ? *image_bytes * kOutputPerImageByte : 0;
}

CopyResult CopyChain(const FatVolume& volume, std::uint16_t first_cluster, std::uint32_t size,
                     ChainSink& sink, Progress& progress, ChainBuffers& buffers) {
  ++buffers.file;  // no cluster has been passed by this file yet
  FileCopy copy{volume, progress, sink, size, buffers, first_cluster};
  const CopyOutcome outcome = CopyClusters(copy);
  return {outcome, copy.error, copy.cross_linked};
}

}  // namespace kestra
