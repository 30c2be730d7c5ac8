// What the listing's summary line tells of a volume beside its entries: the
// label and the free space, read as mdir reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disk/boot_params.h"
#include "disk/byte_source.h"

namespace kestra {

struct VolumeSummary {
  std::string label;  // the root directory's label entry, trailing blanks cut; empty for none
  std::uint64_t free_bytes = 0;  // the free clusters the FAT describes, in bytes
};

// None when the layout is impossible.
std::optional<VolumeSummary> SummarizeVolume(ByteSource& image, const BootParamBlock& params);

}  // namespace kestra
