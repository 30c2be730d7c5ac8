// The input is one file as the batch run finds it. All three checks look at
// it (the compressed IMG check, the plain image check, the DDI check), and
// whichever converter a check accepts the file for writes its plain image
// into a sink that keeps only its size, first sector and checksum (a
// converted image can be 33 MB). The converted image must have exactly the
// size its header and boot sector promise, its progress must only grow, and
// the plain image check runs on it. A compressed file is converted twice:
// from the bytes its check kept and from the input read afresh, as a file too
// large to keep is; both must give the same image. The first bytes are also
// one record body for the track decoder on its own. Nothing touches the disk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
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

// A converted image as far as the checks need it: both converters write
// front to back, so its size, its first sector and a checksum of its writes
// say all there is.
class SummarySink final : public ByteSink {
 public:
  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset != size_) Fail("a converter wrote out of order");
    if (offset < first_sector_.size()) {
      const std::size_t n = std::min<std::size_t>(bytes.size(), first_sector_.size() - offset);
      std::memcpy(first_sector_.data() + offset, bytes.data(), n);
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    checksum_ = checksum_ * 1099511628211u ^ std::hash<std::string_view>{}(text);
    size_ += bytes.size();
    return bytes.size();
  }

  std::uint64_t Size() const { return size_; }
  std::size_t Checksum() const { return checksum_; }

  // The image as the plain image check reads it: its size and first sector.
  class Source final : public ByteSource {
   public:
    explicit Source(const SummarySink& sink) : sink_(sink) {}
    Result<std::uint64_t> Size() override { return sink_.size_; }
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
      // The check reads the boot sector only; the rest is not kept.
      if (offset + out.size() > kSectorBytes) Fail("the plain image check read past sector 0");
      const std::uint64_t held = std::min<std::uint64_t>(sink_.size_, kSectorBytes);
      if (offset >= held) return std::size_t{0};
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), held - offset));
      std::memcpy(out.data(), sink_.first_sector_.data() + offset, n);
      return n;
    }

   private:
    const SummarySink& sink_;
  };

 private:
  std::vector<std::uint8_t> first_sector_ = std::vector<std::uint8_t>(kSectorBytes);
  std::uint64_t size_ = 0;
  std::size_t checksum_ = 14695981039346656037u;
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

void CheckOutput(const SummarySink& output, std::uint64_t expected_bytes) {
  if (output.Size() != expected_bytes) Fail("the converted image has a wrong size");
  SummarySink::Source converted(output);
  (void)IsUncompressedImg(converted);
}

void ConvertCompressed(std::span<const std::uint8_t> input) {
  MemorySource source(input);
  std::optional<CimgImage> image = IsCompressedImg(source);
  if (!image) return;
  if (!image->file) Fail("a small file was not kept");
  SummarySink kept;
  GrowingProgress progress;
  if (!DecompressImg(*image, source, kept, progress)) Fail("the conversion stopped early");
  CheckOutput(kept, CompressedOutputBytes(image->header));

  image->file.reset();
  SummarySink reread;
  NoProgress quiet;
  if (!DecompressImg(*image, source, reread, quiet)) Fail("the conversion stopped early");
  if (reread.Size() != kept.Size() || reread.Checksum() != kept.Checksum()) {
    Fail("kept and read again the file converts differently");
  }
}

void ConvertDdi(std::span<const std::uint8_t> input) {
  MemorySource source(input);
  const std::optional<DdiImage> image = IsDdiImage(source);
  if (!image) return;
  SummarySink output;
  GrowingProgress progress;
  if (DdiToImg(*image, source, output, progress)) {
    CheckOutput(output, DdiOutputBytes(*image, input.size()));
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
