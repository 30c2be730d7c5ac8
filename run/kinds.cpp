#include "run/kinds.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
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
  Converter convert = [found = *image](ByteSource& from, ByteSink& to, Progress& progress) {
    return DdiToImg(found, from, to, progress);
  };
  return ConversionFound{Conversion::kDdiToImg, std::move(convert)};
}

std::optional<Probed> ProbeOffSize(ByteSource& source, const FoundFile& /*file*/) {
  const std::optional<OffSizeImage> image = IsOffSizeImg(source);
  if (!image) return std::nullopt;
  return PlainFound{image->params, image->Shorter()};
}

// The kinds, asked in this order; the first probe that answers decides.
// The compressed IMG is asked first: its map and records must end exactly at
// the end of the file, which a plain image hardly ever does by chance. A
// plain image has 512-byte sectors and a size of exactly sectors x 512. The
// DDI check comes after it: its "IM" form is known only by two letters and a
// disk type, and a plain image could look like that. An archive starts with
// magic bytes no image kind has. Last, a plain image whose file is a little
// shorter or longer than its boot sector says: only files found here (or
// unpacked from an archive), never a converted image, which must be exact.
constexpr ImageKind kImageKinds[] = {
    {FoundKind::kCompressed, ProbeCompressed},
    {FoundKind::kPlain, ProbePlain},
    {FoundKind::kDdi, ProbeDdi},
    {FoundKind::kArchive, ProbeArchive},
    {FoundKind::kPlainOffSize, ProbeOffSize},
};

// A plain image copied as it stands, at the size its boot sector states:
// what an off-size file lacks reads as zeros, what it has beyond is left out.
ConversionFound PlainCopy(const PlainFound& plain) {
  const std::uint64_t stated = std::uint64_t{plain.params.TotalSectors32} * 512;
  Converter copy = [stated](ByteSource& from, ByteSink& to, Progress& progress) {
    std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
    progress.Started();
    for (std::uint64_t at = 0; at < stated;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), stated - at));
      const std::span<std::uint8_t> chunk(buffer.data(), want);
      const Result<std::size_t> got = from.ReadAt(at, chunk);
      if (!got) return false;
      std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(*got), chunk.end(), std::uint8_t{0});
      const Result<std::size_t> put = to.WriteAt(at, chunk);
      if (!put || *put != want) return false;
      at += want;
      progress.Step(static_cast<double>(at) / static_cast<double>(stated));
    }
    return true;
  };
  return ConversionFound{plain.shorter ? Conversion::kPlainResize : Conversion::kPlainCopy,
                         std::move(copy)};
}

// What comes of each answer.
struct Act {
  const FoundFile& file;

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
    if (file.run.plan.keep_conversions && file.run.plan.plain_images_kept) {
      ConvertImage(file, PlainCopy(plain));
      return;
    }
    ActOnPlainImage(file, file.handle, plain.params);
  }
  void operator()(const ConversionFound& conversion) const { ConvertImage(file, conversion); }
  void operator()(ArchiveFound& archive) const { HandleMembers(file, archive.reader); }
};

}  // namespace

void HandleFoundFile(const FoundFile& file) {
  if (file.run.Stopped()) return;
  for (const ImageKind& kind : kImageKinds) {
    HostFileSource source(file.handle);
    std::optional<Probed> probed = kind.probe(source, file);
    if (!probed) continue;
    file.reporter.KindFound(file.name, kind.kind);
    // An archive is no image; its members are counted as they are found.
    if (kind.kind != FoundKind::kArchive) file.outcome.ImageFound();
    std::visit(Act{file}, *probed);
    return;
  }
  // The files of a directory the Linux command line names may be anything;
  // a file it names, or one its pattern matched, fails.
  const BatchRun& run = file.run;
  if (run.pass_over_non_images) return;
  if (file.name.archive_depth > 0 && run.plan.archives_hold_images) return;
  file.reporter.NotAnImage(file.name);
  if (run.plan.non_images_fail) {
    const std::string path = file.name.HostPath();
    file.outcome.Fail(path, "not a floppy image");
    file.reporter.ImageDone({path, {}, "failed", {}, {}, {}});
  }
}

}  // namespace kestra
