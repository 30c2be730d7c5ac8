// What a volume's own names say about the code page of its short names,
// gathered in one walk of its directories, and the choice made from it.
#pragma once

#include <optional>

#include "disk/boot_params.h"
#include "disk/byte_source.h"
#include "fat/fat_volume.h"
#include "text/code_page_choice.h"

namespace kestra {

// Every short name the walks show and every (alias, long name) pair, from
// each directory a walk reads: each directory cluster at most once, no
// deeper than kMaxDirectoryDepth. Ends on every image; what a damaged
// directory holds before the damage counts.
CodePageEvidence GatherCodePageEvidence(const FatVolume& volume);

// The code page the volume's short names are read in, and whether some of
// them hold bytes it cannot decode (ChooseCodePage); locale_page is the
// user's (LocaleCodePage).
CodePageChoice DiskCodePage(const FatVolume& volume, const CodePage& locale_page);

// The same for a plain image as ListImage takes it: none when its layout
// is impossible (the walk itself reports that).
std::optional<CodePageChoice> DiskCodePage(ByteSource& image, const BootParamBlock& params,
                                           const CodePage& locale_page);

}  // namespace kestra
