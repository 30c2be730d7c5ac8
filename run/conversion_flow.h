// Compressed IMG and DDI images: converted into a plain image, which is then
// listed or extracted and deleted, or kept as NAME.IMA in the start
// directory (/C).
#pragma once

#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
#include "host/file_handles.h"
#include "report/image_name.h"
#include "run/batch_run.h"
#include "run/run_outcome.h"
#include "text/short_string.h"

namespace kestra {

// The kind line has been written; found is what the check found in image.
// image_name is the image as shown and named (a member of an archive is
// shown within it); the caller closes image afterwards. What failed goes to
// outcome.
void ConvertCompressedImg(const BatchRun& run, RunOutcome& outcome, FileHandle image,
                          const CimgImage& found, const ImageName& image_name);
void ConvertDdiImage(const BatchRun& run, RunOutcome& outcome, FileHandle image,
                     const DdiImage& found, const ImageName& image_name);

}  // namespace kestra
