#include "run/kinds.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "disk/io_bytes.h"
#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/copyqm.h"
#include "formats/ddi_image.h"
#include "formats/imagedisk.h"
#include "formats/sector_image.h"
#include "formats/teledisk.h"
#include "run/archive_kind.h"
#include "run/conversion_flow.h"
#include "run/host_source.h"
#include "run/plain_image.h"

namespace kestra {

namespace {

std::optional<Probed> ProbeCompressed(ByteSource& source, const FoundFile& /*file*/) {
  std::optional<CimgImage> image = IsCompressedImg(source);
  if (!image) return std::nullopt;
  // The check's findings (the whole file, when it is small) go to the
  // converter: nothing is read twice.
  Converter convert = [found = std::move(*image)](ByteSource& from, ByteSink& to,
                                                  Progress& progress) {
    return DecompressImg(found, from, to, progress);
  };
  return ConversionFound{Conversion::kDecompress, std::move(convert)};
}

std::optional<Probed> ProbePlain(ByteSource& source, const FoundFile& /*file*/) {
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  if (!params) return std::nullopt;
  return PlainFound{*params, std::nullopt};
}

std::optional<Probed> ProbeDdi(ByteSource& source, const FoundFile& /*file*/) {
  const std::optional<DdiImage> image = IsDdiImage(source);
  if (!image) return std::nullopt;
  const Result<std::uint64_t> size = source.Size();
  Converter convert = [found = *image](ByteSource& from, ByteSink& to, Progress& progress) {
    return DdiToImg(found, from, to, progress);
  };
  return ConversionFound{Conversion::kDdiToImg,
                         std::move(convert),
                         {},
                         {},
                         size ? DdiReadableBytes(*image, *size) : std::nullopt};
}

std::optional<Probed> ProbeOffSize(ByteSource& source, const FoundFile& /*file*/) {
  const std::optional<OffSizeImage> image = IsOffSizeImg(source);
  if (!image) return std::nullopt;
  return PlainFound{image->params, image->Shorter()};
}

// The kinds stored sector by sector: known by their first bytes, then read
// whole in memory (they are bounded by the largest floppy), so that what
// keeps one from becoming a plain image is said before anything is written.
template <bool (*Looks)(std::span<const std::uint8_t>), DiskReading (*Read)(ByteSource&)>
std::optional<Probed> ProbeSectorImage(ByteSource& source, const FoundFile& /*file*/) {
  std::array<std::uint8_t, 512> start{};
  const Result<std::size_t> got = source.ReadAt(0, start);
  if (!got || !Looks(std::span<const std::uint8_t>(start).first(*got))) return std::nullopt;
  DiskReading reading = Read(source);
  if (!reading.image) return RefusedFound{std::move(reading.refusal)};
  auto image = std::make_shared<const SectorImage>(std::move(*reading.image));
  Converter convert = [image](ByteSource& /*from*/, ByteSink& to, Progress& progress) {
    return WriteSectorImage(*image, to, progress);
  };
  return ConversionFound{Conversion::kSectorImage, std::move(convert), image->damaged,
                         image->geometry};
}

std::optional<Probed> ProbeWithoutBpb(ByteSource& source, const FoundFile& /*file*/) {
  const std::optional<BootParamBlock> params = IsDiskWithoutBpb(source);
  if (!params) return std::nullopt;
  return PlainFound{*params, std::nullopt, true, 0};
}

std::optional<Probed> ProbeBehindHeader(ByteSource& source, const FoundFile& /*file*/) {
  const std::optional<HeaderedImage> image = IsImageBehindHeader(source);
  if (!image) return std::nullopt;
  return PlainFound{image->params, std::nullopt, false, image->offset};
}

// The kinds, asked in this order; the first probe that answers decides.
// The compressed IMG is asked first: its map and records must end exactly at
// the end of the file, which a plain image hardly ever does by chance. A
// plain image has 512-byte sectors and a size of exactly sectors x 512. The
// DDI check comes after it: its "IM" form is known only by two letters and a
// disk type, and a plain image could look like that. The kinds stored
// sector by sector have headers of their own. A disk without a BPB and a
// plain image behind a header come before the archives, whose checks would
// take a blank boot sector for a damaged archive. Last, a plain image whose
// file is a little shorter or longer than its boot sector says: only files
// found here (or unpacked from an archive), never a converted image, which
// must be exact.
constexpr ImageKind kImageKinds[] = {
    {FoundKind::kCompressed, ProbeCompressed},
    {FoundKind::kPlain, ProbePlain},
    {FoundKind::kDdi, ProbeDdi},
    {FoundKind::kImageDisk, ProbeSectorImage<LooksLikeImageDisk, ReadImageDisk>},
    {FoundKind::kTeleDisk, ProbeSectorImage<LooksLikeTeleDisk, ReadTeleDisk>},
    {FoundKind::kCopyQm, ProbeSectorImage<LooksLikeCopyQm, ReadCopyQm>},
    {FoundKind::kPlainWithoutBpb, ProbeWithoutBpb},
    {FoundKind::kPlainBehindHeader, ProbeBehindHeader},
    {FoundKind::kArchive, ProbeArchive},
    {FoundKind::kPlainOffSize, ProbeOffSize},
};

// A plain image copied as it stands, at the size its boot sector states:
// what an off-size file lacks reads as zeros, what it has beyond is left
// out, and so is a header before it.
ConversionFound PlainCopy(const PlainFound& plain) {
  const std::uint64_t stated = std::uint64_t{TotalSectors(plain.params)} * 512;
  const std::uint64_t start = plain.offset;
  Converter copy = [stated, start](ByteSource& from, ByteSink& to, Progress& progress) {
    IoBytes buffer(kWritePiece);
    progress.Started();
    for (std::uint64_t at = 0; at < stated;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stated - at));
      const std::span<std::uint8_t> chunk(buffer.data(), want);
      const Result<std::size_t> got = from.ReadAt(start + at, chunk);
      if (!got) return false;
      std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(*got), chunk.end(), std::uint8_t{0});
      const Result<std::size_t> put = to.WriteAt(at, chunk);
      if (!put || *put != want) return false;
      at += want;
      progress.Step(static_cast<double>(at) / static_cast<double>(stated));
    }
    return true;
  };
  ConversionFound found{plain.shorter ? Conversion::kPlainResize : Conversion::kPlainCopy,
                        std::move(copy)};
  // A disk without a BPB stays one: its copy is what its check found.
  found.known = plain.params;
  return found;
}

// What comes of each answer.
struct Act {
  const FoundFile& file;
  std::span<const std::uint8_t> head;  // the file's first bytes, as the probes read them

  void operator()(const PlainFound& plain) const {
    if (plain.shorter) {
      file.reporter.SizeIsOff(*plain.shorter);
      if (file.run.plan.warnings_on_stderr) {
        file.outcome.Warn(file.name.HostPath(), *plain.shorter
                                                    ? "shorter than its boot sector says: the "
                                                      "missing sectors read as zeros"
                                                    : "longer than its boot sector says: the "
                                                      "extra bytes are ignored");
      }
    }
    const bool to_stderr = file.run.plan.warnings_on_stderr;
    if (plain.from_media_byte) {
      const BootParamBlock& p = plain.params;
      const unsigned track = unsigned{p.HeadCount} * p.SectorsPerTrack;
      const unsigned cylinders = track == 0 ? 0 : TotalSectors(p) / track;
      file.reporter.MediaGeometry(p.MediaDescriptor, cylinders, p.HeadCount, p.SectorsPerTrack);
      if (to_stderr) {
        file.outcome.Warn(file.name.HostPath(), "no BPB in its boot sector: read as " +
                                                    std::to_string(cylinders) + " cylinders, " +
                                                    std::to_string(p.HeadCount) + " heads, " +
                                                    std::to_string(p.SectorsPerTrack) +
                                                    " sectors a track, as its media byte says");
      }
    }
    if (plain.offset != 0) {
      file.reporter.HeaderSkipped(plain.offset);
      if (to_stderr) {
        file.outcome.Warn(file.name.HostPath(), "the image starts after a header of " +
                                                    std::to_string(plain.offset) + " bytes");
      }
    }
    if (file.run.plan.keep_conversions && file.run.plan.plain_images_kept) {
      ConvertImage(file, PlainCopy(plain));
      return;
    }
    ActOnPlainImage(
        file, PlainImage{file.handle, plain.params, plain.offset, {}, {}, std::nullopt, head});
  }
  void operator()(const ConversionFound& conversion) const { ConvertImage(file, conversion); }
  void operator()(ArchiveFound& archive) const { HandleMembers(file, archive.reader); }
  void operator()(const RefusedFound& refused) const {
    const std::string path = file.name.HostPath();
    file.reporter.Refused(file.name, refused.reason);
    file.outcome.Fail(path, refused.reason);
    file.reporter.ImageDone(FailedImage(path));
  }
};

}  // namespace

namespace {

// A file whose first sector (or all of it, when shorter) is zeros: no image
// kind starts so, and it is no archive either, however a reader of
// archives would take it (tar's end blocks are zeros). Only the start is
// read, however large the file.
bool StartsBlank(const ProbedFileSource& source) {
  const std::span<const std::uint8_t> head = source.Head();
  if (head.empty()) return false;
  const std::span<const std::uint8_t> sector =
      head.first(std::min<std::size_t>(head.size(), kSectorBytes));
  return std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

void HandleFoundFile(const FoundFile& file) {
  if (file.run.Stopped()) return;
  ProbedFileSource source(file.handle);
  const bool blank = StartsBlank(source);
  for (const ImageKind& kind : kImageKinds) {
    if (blank && kind.kind == FoundKind::kArchive) continue;
    std::optional<Probed> probed = kind.probe(source, file);
    if (!probed) continue;
    file.reporter.KindFound(file.name, kind.kind);
    // An archive is no image; its members are counted as they are found.
    if (kind.kind != FoundKind::kArchive) file.outcome.ImageFound();
    std::visit(Act{file, source.Head()}, *probed);
    return;
  }
  // The files of a directory the Linux command line names may be anything;
  // a file it names, or one its pattern matched, fails.
  const BatchRun& run = file.run;
  if (run.pass_over_non_images) return;
  if (file.name.archive_depth > 0 && run.plan.archives_hold_images) return;
  file.reporter.NotAnImage(file.name, blank);
  if (run.plan.non_images_fail) {
    const std::string path = file.name.HostPath();
    file.outcome.Fail(path,
                      blank ? "blank: its first sector holds only zeros" : "not a floppy image");
    file.reporter.ImageDone(FailedImage(path));
  }
}

}  // namespace kestra
