// The one action on a plain image: listed, tested or extracted as the
// plan says (with /D or -d into a directory of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "disk/boot_params.h"
#include "formats/sector_image.h"
#include "host/file_handles.h"
#include "run/found_file.h"

namespace kestra {

// A plain image: the found file itself, or the temporary image it was
// converted into.
struct PlainImage {
  FileHandle handle;
  BootParamBlock params;
  std::uint64_t offset = 0;  // where it starts in the file (after a header)
  // Sectors the file it was converted from does not vouch for: reading one
  // fails, so that what reaches it is damaged.
  std::vector<DamagedSector> damaged;
  FloppyGeometry geometry;  // what damaged's numbers count in
  // Past this, where given, the image holds nothing: its source ended
  // inside a sector.
  std::optional<std::uint64_t> readable_bytes = std::nullopt;
  // The file's first bytes as the kind probes read them, while it is
  // handled; none for an image converted into a file of its own.
  std::span<const std::uint8_t> head = {};
};

// Lists, tests or extracts plain. It is shown and named as image says
// ("C:\\DISKS\\DISK.IMG", a member "C:\\DISKS\\GAMES.ZIP\\DISK1.IMA").
void ActOnPlainImage(const FoundFile& image, const PlainImage& plain);

}  // namespace kestra
