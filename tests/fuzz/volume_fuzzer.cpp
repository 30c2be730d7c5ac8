// The input is the start of a plain image, as for image_reader_fuzzer (what
// is left off counts as zeros up to the size the boot sector states, however
// large), but it
// never touches a disk: the boot parameters are parsed straight from the
// bytes, the image is a byte source in memory, and the listing walks the whole
// tree into a reader that checks what it is told.
// Then every file's chain is followed through the volume, and the walk that
// gathers the names' code page goes over every directory once more. Being fast, it goes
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
    if (entry.image_path.size() > 255) Fail("an image path past 255 bytes");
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
  return 0;
}

}  // namespace kestra
