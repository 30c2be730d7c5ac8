// The one action on a plain image: listed, tested or extracted as the
// plan says (with /D or -d into a directory of its own).
#pragma once

#include <cstdint>
#include <optional>

#include "disk/boot_params.h"
#include "host/file_handles.h"
#include "run/found_file.h"

namespace kestra {

// Lists, tests or extracts the plain image open on plain: the found file
// itself, or the temporary image it was converted into. It is shown and
// named as image says ("C:\\DISKS\\DISK.IMG", a member
// "C:\\DISKS\\GAMES.ZIP\\DISK1.IMA"). Past readable_bytes, where given, the
// image holds nothing (its source ended there).
void ActOnPlainImage(const FoundFile& image, FileHandle plain, const BootParamBlock& params,
                     std::optional<std::uint64_t> readable_bytes = std::nullopt);

}  // namespace kestra
