// The input is the start of a plain image, as for image_reader_fuzzer (what
// is left off counts as zeros up to the size the boot sector states, however
// large), but it
// never touches a disk: the boot parameters are parsed straight from the
// bytes, the image is a byte source in memory, and the listing walks the whole
// tree into a reader that checks what it is told.
// Then every file's chain is followed through the volume, the walk that
// gathers the names' code page goes over every directory once more, and the
// deleted walk goes over what the volume holds of deleted entries, copying
// every file it finds; the listing must be the same after it. Being fast, it goes
// much deeper into damaged FATs and directory trees than the extracting
// fuzzer can in the same time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "disk/attributes.h"
#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/walk_events.h"
#include "fat/code_page_evidence.h"
#include "fat/deleted_walk.h"
#include "fat/directory_chain.h"
#include "fat/fat_volume.h"
#include "fat/image_reader.h"
#include "write/tree_writer.h"

namespace kestra {

namespace {

// A position of the file services is 32 bits: no plain image is larger.
constexpr std::uint64_t kLargestPlainImage = 0x7FFFFFFF;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "volume_fuzzer: %s\n", what);
  std::abort();
}

// The input followed by zeros up to the stated size.
class PaddedSource : public ByteSource {
 public:
  PaddedSource(std::span<const std::uint8_t> bytes, std::uint64_t size)
      : bytes_(bytes), size_(std::max<std::uint64_t>(size, bytes.size())) {}

  Result<std::uint64_t> Size() override { return size_; }
  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= size_) return std::size_t{0};
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), 0);
    if (offset < bytes_.size()) {
      const std::size_t given = std::min<std::size_t>(n, bytes_.size() - offset);
      std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), given, out.begin());
    }
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t size_;
};

// Checks the reports of a listing: only entries and directory problems, each
// path inside the image no deeper than the walk may go.
class ListingChecks : public WalkEvents {
 public:
  std::vector<EntryReport> files;

  void Step(double /*fraction*/) override { Fail("a listing reported progress"); }
  void Listed(const EntryReport& entry) override {
    // An entry whose long name holds only zero units has an empty name and path.
    // Paths are whole: at most a long name (255 units, 3 bytes each in
    // UTF-8) and its "/" for every level the walk may go down.
    if (entry.image_path.size() > (std::size_t{kMaxDirectoryDepth} + 1) * (255 * 3 + 1)) {
      Fail("an image path longer than the walk can make");
    }
    if (std::count(entry.image_path.begin(), entry.image_path.end(), '\\') > kMaxDirectoryDepth) {
      Fail("the listing went deeper than it may");
    }
    if ((entry.attributes & kAttrDirectory) == 0) files.push_back(entry);
  }
  void DirectoryStarted(const EntryReport& /*entry*/, const std::string& /*path*/) override {
    Fail("a listing started a directory");
  }
  void FileStarted(const EntryReport& /*entry*/, const std::string& /*path*/) override {
    Fail("a listing started a file");
  }
  void FileFinished(const EntryReport& /*entry*/) override { Fail("a listing finished a file"); }
  void ProblemFound(const ProblemReport& problem) override {
    if (problem.kind != ProblemKind::kDamagedDirectory && problem.kind != ProblemKind::kBadLayout) {
      Fail("a listing found a problem only an extraction can have");
    }
  }
};

// A chain must end within the bound the volume gives, or run into itself.
void FollowChain(const FatVolume& volume, std::uint16_t first) {
  std::vector<bool> passed(0x1000, false);
  std::uint32_t links = 0;
  for (std::uint16_t c = first; ContinuesChain(c); c = volume.NextCluster(c)) {
    if (passed[c] || ++links > volume.MaxChainLength()) return;
    passed[c] = true;
    const std::int32_t offset = volume.ClusterOffset(c);
    if (offset < 0) Fail("a cluster offset went negative");
  }
}

class CountingSink : public ChainSink {
 public:
  std::uint64_t bytes = 0;
  Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    bytes += data.size();
    return data.size();
  }
};

class NoProgress : public Progress {
 public:
  void Step(double fraction) override {
    if (!(fraction >= 0 && fraction <= 1)) Fail("a recovered file's progress left 0..1");
  }
};

// Checks what the deleted walk reports: no deeper than the walks go, no
// file given a cluster that live data holds, no copy past what the rule
// reaches; and it enters every directory it may.
class DeletedChecks final : public DeletedVisitor {
 public:
  explicit DeletedChecks(const FatVolume& volume) : volume_(volume), buffers_(volume) {}
  std::uint64_t reports = 0;

  void File(const DeletedReport& file, DeletedWalk& walk) override {
    Check(file, walk);
    const Recovery& r = file.recovery;
    if (r.trusted_bytes > r.reachable_bytes || r.reachable_bytes > r.size) {
      Fail("a deleted file trusts more than it reaches");
    }
    if (r.state == DeletedState::kWhole && r.trusted_bytes != r.size) Fail("a whole file is short");
    const std::vector<std::uint16_t> clusters = walk.Clusters(file);
    if (clusters.size() != (r.state == DeletedState::kLost ? 0 : r.clusters)) {
      Fail("the clusters of a deleted file are not those its recovery counts");
    }
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      if (walk.Use().InUse(clusters[i]) || volume_.NextCluster(clusters[i]) != 0) {
        Fail("a deleted file took a cluster live data holds");
      }
      if (i > 0 && clusters[i - 1] >= clusters[i]) Fail("a deleted file's clusters went back");
    }
    CountingSink sink;
    NoProgress progress;
    const CopyResult copied = walk.Copy(file, r.reachable_bytes, sink, progress, buffers_);
    if (sink.bytes > r.reachable_bytes) Fail("a recovered copy went past what the rule reaches");
    if (copied.outcome == CopyOutcome::kComplete && sink.bytes != r.reachable_bytes) {
      Fail("a complete recovered copy is short");
    }
  }
  void Directory(const DeletedReport& directory, DeletedWalk& walk) override {
    Check(directory, walk);
    const bool walked = walk.Descend(directory);
    if (walked && directory.recovery.state == DeletedState::kLost) Fail("a lost directory walked");
  }

 private:
  void Check(const DeletedReport& report, const DeletedWalk& walk) {
    ++reports;
    if (walk.Path().size() > static_cast<std::size_t>(kMaxDirectoryDepth)) {
      Fail("the deleted walk went deeper than it may");
    }
    // In the root directory or a cluster some chain can name (sectors need
    // not be a multiple of 32 bytes, so neither need the offsets).
    const FatLayout& layout = volume_.Layout();
    const std::uint64_t offset = report.entry_offset;
    const auto data_start = static_cast<std::uint64_t>(std::max(layout.data_offset, 0));
    const std::uint64_t data_end = data_start + std::uint64_t{0xFF0 - 2} * layout.bytes_per_cluster;
    const bool in_root = offset >= layout.root_offset &&
                         offset < std::uint64_t{layout.root_offset} + layout.root_bytes;
    const bool in_data = offset >= data_start && offset < data_end;
    if (!in_root && !in_data) Fail("a deleted entry outside every directory");
  }

  const FatVolume& volume_;
  ChainBuffers buffers_;
};

// Whatever the boot sector states, up to the largest plain image there is:
// the padding costs nothing here, and a reader that sized a buffer from the
// claims rather than from what it reads shows at once (run.sh bounds what
// one allocation may take).
std::uint64_t StatedImageBytes(std::span<const std::uint8_t> data) {
  auto byte = [&](std::size_t at) -> std::uint64_t { return at < data.size() ? data[at] : 0; };
  const std::uint64_t total16 = byte(19) | byte(20) << 8;
  const std::uint64_t total32 = byte(32) | byte(33) << 8 | byte(34) << 16 | byte(35) << 24;
  return std::min((total16 != 0 ? total16 : total32) * kSectorBytes, kLargestPlainImage);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  if (size < kBootParamsOffset + kBootParamBytes) return 0;
  const BootParamBlock params =
      ParseBootParams(input.subspan<kBootParamsOffset, kBootParamBytes>());
  PaddedSource source(input, StatedImageBytes(input));
  ListingChecks checks;
  const bool listed = ListImage(source, params, NameRules{}, checks);
  if (listed != ComputeFatLayout(params).has_value()) Fail("the layout check and the walk differ");
  if (!listed) return 0;
  const std::optional<FatVolume> volume = FatVolume::Open(source, params);
  if (!volume) Fail("the volume refused what the listing took");
  for (const EntryReport& file : checks.files) FollowChain(*volume, file.first_cluster);
  const CodePageEvidence evidence = GatherCodePageEvidence(*volume);
  if (evidence.aliased.size() > evidence.short_names.size()) Fail("an alias that is no short name");
  (void)ChooseCodePage(evidence, CodePage{"CP437"});

  // The input's first byte picks a page: a double-byte one too.
  const NameRules deleted_names{CodePage{(input[0] & 1) != 0 ? "CP936" : "CP850"}};
  DeletedChecks deleted(*volume);
  DeletedWalk(*volume, deleted_names, nullptr, deleted).WalkRoot();
  // Each report stands for a 32-byte entry of the root or of a directory
  // cluster (2 to 0xFEF) read at most once.
  const std::uint64_t entries =
      (std::uint64_t{0xFEE} * volume->BytesPerCluster() + volume->Layout().root_bytes) / 32;
  if (deleted.reports > entries) Fail("more deleted entries than the disk has room for");
  ListingChecks again;
  ListImage(source, params, NameRules{}, again);
  if (again.files != checks.files) Fail("the listing changed after the deleted walk");
  return 0;
}

}  // namespace kestra
