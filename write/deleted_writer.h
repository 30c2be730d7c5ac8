// The deleted files an extraction brings back: every deleted file whose
// bytes the disk still holds (whole, or partly), written below one folder
// at the top of the destination with the image's tree mirrored inside it,
// so that no live file is ever written over. Their names come from the
// image and are made safe as the live tree's are; the "~N" rule of the live
// tree holds inside the folder too.
#pragma once

#include <string>

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "disk/walk_events.h"
#include "fat/fat_volume.h"
#include "fat/image_reader.h"
#include "write/host_dir.h"
#include "write/tree_writer.h"

namespace kestra {

// The folder's name: ".deleted", or, where the image's root holds a live
// entry of that name (ASCII letters folded, as the host's lookups fold
// them), ".deleted~2", "~3" ..., the first the root does not hold: the
// folder can never be taken for a live one.
std::string RecoveryFolderName(const FatVolume& volume, const NameRules& names);

// Writes the image's deleted files that are whole or partly into the
// recovery folder in destination (made, or merged into, with the first
// file; directories inside it likewise, only where a file goes), each with
// its times and attributes, a partly one as far as its free clusters go.
// Each one written is reported by WalkEvents::DeletedWritten. The summary
// counts what the host refused (a folder or file that could not be made or
// written) and the image's output bound; a file's state is no failure.
// options.filter (--include) takes the deleted entries as the live walk
// takes live ones.
WalkSummary UndeleteImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
                          HostDir& destination, const std::string& destination_path,
                          WrittenFiles& written, WalkEvents& events,
                          const ExtractOptions& options = {});

}  // namespace kestra
