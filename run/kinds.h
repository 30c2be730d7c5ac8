// The kinds a found file may be, asked in turn: each kind's probe reads the
// file and answers with what it is, and that answer decides what comes of
// it: a plain image read in place, an image converted into a plain one
// first, or an archive whose members are found files of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "archive/archive_reader.h"
#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/progress.h"
#include "formats/sector_image.h"
#include "report/reporter.h"
#include "run/found_file.h"

namespace kestra {

// A plain image, read where it stands.
struct PlainFound {
  BootParamBlock params;
  // Read although its size is off (shorter or longer than its boot
  // sector says); said before anything else.
  std::optional<bool> shorter;
  // Its boot sector has no BPB: params are what its media byte stands for.
  bool from_media_byte = false;
  // Where the image starts: after a header some tool put before it.
  std::uint64_t offset = 0;
};

// The plain image from source into destination, true when it ran to its
// end; it reports how far it is to progress.
using Converter =
    std::function<bool(ByteSource& source, ByteSink& destination, Progress& progress)>;

// An image of another kind, converted into a plain one.
struct ConversionFound {
  Conversion conversion;
  Converter convert;
  // Sectors the file does not vouch for, numbered in geometry: they read as
  // zeros in the plain image, and whatever reaches one is damaged.
  std::vector<DamagedSector> damaged = {};
  FloppyGeometry geometry = {};
  // Where the plain image's bytes end when the source's data ends inside a
  // sector: past it they are missing, and the files that reach there are
  // damaged.
  std::optional<std::uint64_t> readable_bytes = std::nullopt;
  // The plain image's parameters where they are known before it is written
  // (a plain image copied); else the written image is checked.
  std::optional<BootParamBlock> known = std::nullopt;
};

// A file of an image kind that cannot become a plain image, and why
// ("sectors of 256 bytes").
struct RefusedFound {
  std::string reason;
};

// An archive open for reading: its members come next.
struct ArchiveFound {
  ArchiveReader reader;
};

using Probed = std::variant<PlainFound, ConversionFound, ArchiveFound, RefusedFound>;

// What a kind's probe makes of a file: nothing when it is of another kind.
using Probe = std::optional<Probed> (*)(ByteSource& source, const FoundFile& file);

struct ImageKind {
  FoundKind kind;
  Probe probe;
};

// Asks the kinds what the file is: the kind reported, then what comes of
// it; one line for a file of no kind.
void HandleFoundFile(const FoundFile& file);

}  // namespace kestra
