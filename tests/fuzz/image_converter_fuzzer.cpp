// The input is one file as the batch run finds it. All three checks look at
// it (the compressed IMG check, the plain image check, the DDI check), and
// whichever converter a check accepts the file for writes its plain image
// into memory. The converted image must have exactly the size its header
// and boot sector promise, its progress must only grow, and the plain image
// check runs on it. A compressed file is converted twice: from the bytes its
// check kept and from the input read afresh, as a file too large to keep is;
// both must give the same image. The first bytes are also one record body
// for the track decoder on its own. Nothing touches the disk.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "disk/byte_source.h"
#include "disk/progress.h"
#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"

namespace kestra {

namespace {

constexpr std::uint64_t kSectorBytes = 512;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "image_converter_fuzzer: %s\n", what);
  std::abort();
}

// The decoder alone: a body copied to a block of its own size and a track of
// a size the input chooses, so that AddressSanitizer sees any step outside
// either.
void DecodeOneBody(std::span<const std::uint8_t> input) {
  if (input.size() < 2) return;
  const std::size_t track_bytes =
      (std::size_t{input[0]} << 8 | input[1]) % (127 * kSectorBytes + 1);
  const std::vector<std::uint8_t> body(input.begin() + 2, input.end());
  std::vector<std::uint8_t> track(track_bytes, 0xA5);
  if (DecodeTrackBody(body, track) > track.size()) Fail("the decoder counted past the track");
}

// Progress that may only grow.
class GrowingProgress final : public Progress {
 public:
  void Step(double fraction) override {
    if (fraction < last_) Fail("the progress went back");
    last_ = fraction;
  }

 private:
  double last_ = 0;
};

// What DdiToImg writes: every whole data track, a partial one padded with
// zeros, then zero tracks up to the boot sector's 16-bit total.
std::uint64_t DdiOutputBytes(const DdiImage& image, std::uint64_t input_size) {
  const std::uint64_t per_track = image.boot.SectorsPerTrack;
  const std::uint64_t total = image.boot.TotalSectors16;
  const std::uint64_t data = (input_size - image.header.size) / kSectorBytes;
  std::uint64_t tracks = data / per_track + (data % per_track != 0 ? 1 : 0);
  if (total > data) tracks += (total - data) / per_track;
  return tracks * per_track * kSectorBytes;
}

std::uint64_t CompressedOutputBytes(const CimgHeader& header) {
  return (std::uint64_t{header.highest_cylinder} + 1) * 2 * header.track_sectors * kSectorBytes;
}

void CheckOutput(const std::vector<std::uint8_t>& output, std::uint64_t expected_bytes) {
  if (output.size() != expected_bytes) Fail("the converted image has a wrong size");
  MemorySource converted(output);
  (void)IsUncompressedImg(converted);
}

void ConvertCompressed(std::span<const std::uint8_t> input) {
  MemorySource source(input);
  std::optional<CimgImage> image = IsCompressedImg(source);
  if (!image) return;
  if (!image->file) Fail("a small file was not kept");
  MemorySink kept;
  GrowingProgress progress;
  if (!DecompressImg(*image, source, kept, progress)) Fail("the conversion stopped early");
  CheckOutput(kept.Bytes(), CompressedOutputBytes(image->header));

  image->file.reset();
  MemorySink reread;
  NoProgress quiet;
  if (!DecompressImg(*image, source, reread, quiet)) Fail("the conversion stopped early");
  if (reread.Bytes() != kept.Bytes()) Fail("kept and read again the file converts differently");
}

void ConvertDdi(std::span<const std::uint8_t> input) {
  MemorySource source(input);
  const std::optional<DdiImage> image = IsDdiImage(source);
  if (!image) return;
  MemorySink output;
  GrowingProgress progress;
  if (DdiToImg(*image, source, output, progress)) {
    CheckOutput(output.Bytes(), DdiOutputBytes(*image, input.size()));
  }
}

void CheckPlain(std::span<const std::uint8_t> input) {
  MemorySource source(input);
  const std::optional<BootParamBlock> plain = IsUncompressedImg(source);
  if (plain && plain->TotalSectors32 * kSectorBytes != input.size()) {
    Fail("a plain image of the wrong size was accepted");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  DecodeOneBody(input);
  ConvertCompressed(input);
  CheckPlain(input);
  ConvertDdi(input);
  return 0;
}

}  // namespace kestra
