// Compressed IMG and DDI images: converted into a plain image, which is then
// listed or extracted and deleted, or kept as NAME.IMA in the start
// directory (/C).
#pragma once

#include "dosfile/file_handles.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
#include "front/batch_run.h"
#include "front/image_name.h"
#include "text/short_string.h"

namespace kestra {

// The kind line has been written; found is what the check found in image,
// named as found; the caller closes image afterwards.
void ConvertCompressedImg(const BatchRun& run, DosHandle image, const CimgImage& found,
                          const ImageName& name);
void ConvertDdiImage(const BatchRun& run, DosHandle image, const DdiImage& found,
                     const ImageName& name);

}  // namespace kestra
