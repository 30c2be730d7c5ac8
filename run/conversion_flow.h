// An image of a converted kind (compressed IMG, DDI): made into a plain
// image, which is then listed or extracted and removed, or kept as NAME.IMA
// in the start directory (/C) or the destination (-c).
#pragma once

#include "run/found_file.h"
#include "run/kinds.h"

namespace kestra {

// The kind has been reported; kind says how the file becomes a plain image.
// What failed goes to the found file's outcome.
void ConvertImage(const FoundFile& found, const ConversionFound& kind);

}  // namespace kestra
