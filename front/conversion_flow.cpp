#include "front/conversion_flow.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "console/console.h"
#include "dosfile/directories.h"
#include "dosfile/file_handles.h"
#include "dosfile/temp_files.h"
#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
#include "front/bar_progress.h"
#include "front/batch_driver.h"
#include "front/host_source.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

// What is said about the conversion of one kind.
struct Conversion {
  const char* waiting;
  const char* success;
  const char* failure;
};

constexpr Conversion kDecompress = {"  Waiting for decompress it ...",
                                    "  Decompressed successfully!", "  Decompressed failed!"};
constexpr Conversion kDdiToImg = {"  Waiting for change it to IMG file...",
                                  "  Changed successfully!", "  Changed failed!"};

// A converter with what its check found: the plain image from source into
// destination, true when it ran to its end.
using Converter =
    std::function<bool(ByteSource& source, ByteSink& destination, Progress& progress)>;

// The outcome goes over the waiting line, which stands right above the row
// the converter's bar was removed from. The old line is not cleared: the end
// of the longer waiting line stays. A plain stream gets a line of its own.
void WriteOverWaitingLine(int color, const char* text) {
  if (ConsoleDrawsInPlace()) PlaceCursor(1, std::max(1, CursorRow() - 1));
  TextColor(color);
  WriteLine(text);
  TextColor(kLightGray);
}

// The plain image being written: with /C NAME.IMA in the start directory
// (the process's own, which never changes), otherwise a temporary file that
// goes again at the end.
struct Output {
  DosHandle handle = 0;
  ShortString temporary_name;  // empty for a kept NAME.IMA
};

// Opens the output. An old NAME.IMA is replaced, unless it is the image
// itself: DISK.IMA converted in its own directory would be emptied before it
// was read.
Result<Output> CreateOutput(bool keep, DosHandle image, const ImageName& name) {
  if (!keep) {
    const Result<TempFile> temp = DosfCreateTemp(DosfTempDir(), 0);
    if (!temp) return temp.failure();
    return Output{temp->handle, temp->name};
  }
  const ShortString output_name = KeptImageName(name);
  if (DosfNamesOpenFile(output_name, image)) return Failure{EBUSY};
  const Result<DosHandle> created = DosfCreate(output_name, kAccessReadWrite, 0);
  if (!created) return created.failure();
  return Output{*created, ShortString()};
}

void RunConversion(const BatchRun& run, const Conversion& conversion, const Converter& convert,
                   DosHandle image, const ImageName& name) {
  const bool keep = run.SwitchOn("/C");
  TextColor(kLightGreen);
  WriteLine(conversion.waiting);
  TextColor(kLightGray);
  // Without an output nothing is converted and nothing more is said.
  const Result<Output> output = CreateOutput(keep, image, name);
  if (!output) return;
  HostFileSource source(image);
  HostFileSink destination(output->handle);
  // The converter opens the bar when it starts; one that stopped on the way
  // leaves its bar as drawn, and no outcome is written over it.
  BarProgress bar;
  if (convert(source, destination, bar)) {
    bar.Close();
    HostFileSource converted(output->handle);
    const std::optional<BootParamBlock> plain = IsUncompressedImg(converted);
    if (plain) {
      WriteOverWaitingLine(kLightGreen, conversion.success);
    } else {
      WriteOverWaitingLine(kLightRed, conversion.failure);
    }
    if (plain && !keep) ExtractOrListImage(run, output->handle, *plain, name);
  }
  (void)DosfClose(output->handle);
  if (!keep) (void)DosfDelete(output->temporary_name);
}

}  // namespace

void ConvertCompressedImg(const BatchRun& run, DosHandle image, const CimgImage& found,
                          const ImageName& name) {
  const Converter convert = [&found](ByteSource& source, ByteSink& destination,
                                     Progress& progress) {
    return DecompressImg(found, source, destination, progress);
  };
  RunConversion(run, kDecompress, convert, image, name);
}

void ConvertDdiImage(const BatchRun& run, DosHandle image, const DdiImage& found,
                     const ImageName& name) {
  const Converter convert = [&found](ByteSource& source, ByteSink& destination,
                                     Progress& progress) {
    return DdiToImg(found, source, destination, progress);
  };
  RunConversion(run, kDdiToImg, convert, image, name);
}

}  // namespace kestra
