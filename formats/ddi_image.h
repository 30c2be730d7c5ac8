// The DDI image: a header, then the disk's sectors in order from the boot
// sector, possibly fewer than the disk holds (the missing ones are zeros).
// Two header forms: 1280 bytes starting "MSD Image Version 1 ", or one track
// starting "IM" whose byte 10 names the disk type (1 to 4).
#pragma once

#include <cstdint>

#include "dosfile/file_handles.h"

namespace kestra {

// Where the sector data begins in the DDI file examined last.
extern std::int32_t DdiHeaderSize;

// True when the open file is a DDI image whose header geometry agrees with
// its boot sector: 512-byte sectors, TrackSectors equal to the boot sector's
// sectors per track, and (HighestCylinder + 1) x heads x sectors per track
// equal to its 16-bit total. Sets DdiHeaderSize, HighestCylinder,
// TrackSectors and BootParams before that validation. False at once when
// DosfOk() is false. Prints nothing.
bool IsDdiImage(DosHandle handle);

// Writes the plain image of the file IsDdiImage has just accepted into
// destination: the whole data tracks, then a partial one padded with zeros,
// then zero tracks up to the boot sector's 16-bit total. Shows the progress
// bar on the cursor's row; removes it only on success. False when DosfOk() is
// false on entry or at the first failed seek, read or write (the bar then
// stays on the screen as drawn).
bool DdiToImg(DosHandle source, DosHandle destination);

void ResetDdiImage();

}  // namespace kestra
