// The input is one file as the batch run finds it. The ImageDisk, TeleDisk
// and CopyQM readers each look at it; a reading must be an image or a
// refusal with a reason, a reader must refuse exactly the files its probe
// does not take, and an image must be a FAT12 floppy of its geometry's size
// whose damaged sectors lie inside it, in order, and which goes out whole.
// The LZHUF decoder also gets the input after its first byte, which sets
// its limit; and the two plain checks without a usable first sector look at
// it. Nothing touches the disk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "disk/byte_source.h"
#include "disk/progress.h"
#include "formats/boot_params.h"
#include "formats/copyqm.h"
#include "formats/imagedisk.h"
#include "formats/lzhuf.h"
#include "formats/sector_image.h"
#include "formats/teledisk.h"

namespace kestra {

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "sector_image_fuzzer: %s\n", what);
  std::abort();
}

class GrowingProgress final : public Progress {
 public:
  void Step(double fraction) override {
    if (fraction < last_) Fail("the progress went back");
    last_ = fraction;
    ++steps;
  }
  std::size_t steps = 0;

 private:
  double last_ = 0;
};

void CheckReading(const DiskReading& reading, bool probed) {
  if (!reading.image) {
    if (reading.refusal.empty()) Fail("a refusal without a reason");
    return;
  }
  if (!probed) Fail("a file its probe does not take was read");
  if (!reading.refusal.empty()) Fail("an image with a refusal");
  const SectorImage& image = *reading.image;
  if (!IsFloppyGeometry(image.geometry)) Fail("an image of no floppy's geometry");
  if (image.bytes.size() != std::size_t{image.geometry.Sectors()} * kSectorBytes) {
    Fail("an image of another size than its geometry's");
  }
  std::size_t previous = 0;
  for (const DamagedSector& d : image.damaged) {
    if (d.cylinder >= image.geometry.cylinders || d.head >= image.geometry.heads || d.sector == 0 ||
        d.sector > image.geometry.sectors_per_track || d.faults == 0) {
      Fail("a damaged sector outside the disk");
    }
    const std::size_t index = (std::size_t{d.cylinder} * image.geometry.heads + d.head) *
                                  image.geometry.sectors_per_track +
                              d.sector;
    if (index <= previous) Fail("damaged sectors out of order");
    previous = index;
  }
  MemorySink sink;
  GrowingProgress progress;
  if (!WriteSectorImage(image, sink, progress)) Fail("the image did not go out");
  if (!std::ranges::equal(sink.Bytes(), image.bytes)) Fail("the image went out otherwise");
  if (progress.steps != image.geometry.Tracks()) Fail("not a step a track");
}

void DecodeAlone(std::span<const std::uint8_t> input) {
  if (input.empty()) return;
  const std::size_t limit = std::size_t{input[0]} * 97;
  const auto decoded = DecodeLzhuf(input.subspan(1), limit);
  if (decoded && decoded->size() > limit) Fail("the decoder passed its limit");
}

void CheckPlainKinds(std::span<const std::uint8_t> input) {
  MemorySource source(input);
  if (const auto disk = IsDiskWithoutBpb(source)) {
    if (std::uint64_t{disk->TotalSectors32} * kSectorBytes != input.size()) {
      Fail("a disk without a BPB of the wrong size");
    }
  }
  if (const auto behind = IsImageBehindHeader(source)) {
    if (behind->offset % kSectorBytes != 0 || behind->offset == 0 || behind->offset >= 65536 ||
        behind->offset + std::uint64_t{behind->params.TotalSectors32} * kSectorBytes !=
            input.size()) {
      Fail("an image behind a header that does not end the file");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  MemorySource source(input);
  CheckReading(ReadImageDisk(source), LooksLikeImageDisk(input));
  CheckReading(ReadTeleDisk(source), LooksLikeTeleDisk(input));
  CheckReading(ReadCopyQm(source), LooksLikeCopyQm(input));
  DecodeAlone(input);
  CheckPlainKinds(input);
  return 0;
}

}  // namespace kestra
