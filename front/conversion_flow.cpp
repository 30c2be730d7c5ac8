#include "front/conversion_flow.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

#include "console/console.h"
#include "dosfile/directories.h"
#include "dosfile/file_handles.h"
#include "dosfile/host_dir.h"
#include "dosfile/temp_files.h"
#include "fat/host_name.h"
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
  ShortString kept_name;       // NAME.IMA, or NAME~2.IMA where this run wrote NAME.IMA
  ShortString wanted_name;     // NAME.IMA
};

// NAME.IMA in the start directory, as a full path: "C:\WORK\NAME.IMA".
ShortString KeptOutputPath(const ShortString& base) {
  const ShortString name = base + ".IMA";
  return DosfFullPath(name).value_or(name);
}

// Opens the output. An old NAME.IMA is replaced, unless it is the image
// itself: DISK.IMA converted in its own directory would be emptied before it
// was read.
Result<Output> CreateOutput(bool keep, DosHandle image, const ShortString& name,
                            WrittenFiles& written) {
  if (!keep) {
    const Result<TempFile> temp = DosfCreateTemp(DosfTempDir(), 0);
    if (!temp) return temp.failure();
    return Output{temp->handle, temp->name, ShortString(), ShortString()};
  }
  ShortString drive, directory, base, extension;
  SplitPath(name, drive, directory, base, extension);
  const ShortString wanted = base + ".IMA";
  Result<HostDir> here = HostDir::Open(".");
  const ShortString output_name = here ? UnwrittenName(*here, wanted.view(), written) : wanted;
  if (DosfNamesOpenFile(output_name, image)) return Failure{EBUSY};
  const Result<DosHandle> created = DosfCreate(output_name, kAccessReadWrite, 0);
  if (!created) return created.failure();
  if (here) {
    if (const auto made = here->FindExisting(output_name.view())) Record(*here, *made, written);
  }
  return Output{*created, ShortString(), output_name, wanted};
}

// A second NAME.IMA of this run: the same bytes leave the one file, other
// bytes stay beside it, said in yellow.
void SettleKeptOutput(const Output& output) {
  if (output.kept_name == output.wanted_name) return;
  Result<HostDir> here = HostDir::Open(".");
  if (here && here->SameFileContents(output.kept_name.view(), output.wanted_name.view())) {
    (void)DosfDelete(output.kept_name);
    return;
  }
  TextColor(kYellow);
  WriteLine(
      ("  Renamed to " + output.kept_name + ", as this run already wrote " + output.wanted_name)
          .view());
  TextColor(kLightGray);
}

void RunConversion(const BatchRun& run, RunOutcome& outcome, const Conversion& conversion,
                   const Converter& convert, DosHandle image, const ImageName& image_name) {
  const bool keep = run.SwitchOn("/C");
  const ShortString shown_image = image_name.Shown();
  TextColor(kLightGreen);
  WriteLine(conversion.waiting);
  TextColor(kLightGray);
  ShortString drive, directory, name, extension;
  SplitPath(shown_image, drive, directory, name, extension);
  // Without an output nothing is converted; the failure line takes the
  // waiting line's place, as after a conversion that failed.
  const Result<Output> output = CreateOutput(keep, image, name + extension, *run.written);
  if (!output) {
    WriteOverWaitingLine(kLightRed, conversion.failure);
    outcome.Fail(keep ? KeptOutputPath(name) : DosfTempDir(), std::strerror(output.error()));
    return;
  }
  HostFileSource source(image);
  HostFileSink destination(output->handle);
  // The converter opens the bar when it starts (one given up before that
  // draws none); the bar goes, and the outcome takes the waiting line.
  BarProgress bar;
  const bool converted_whole = convert(source, destination, bar);
  bar.Close();
  HostFileSource converted(output->handle);
  const std::optional<BootParamBlock> plain =
      converted_whole ? IsUncompressedImg(converted) : std::nullopt;
  if (plain) {
    WriteOverWaitingLine(kLightGreen, conversion.success);
  } else {
    WriteOverWaitingLine(kLightRed, conversion.failure);
    outcome.Fail(shown_image, converted_whole ? "converted image is no plain image"
                                              : "image could not be read or converted whole");
  }
  if (plain && !keep) ExtractOrListImage(run, outcome, output->handle, *plain, image_name);
  // A temporary output goes while still open: the signal hook removes it
  // only while its descriptor holds it, so a close first would leave a gap.
  if (!keep) (void)DosfDelete(output->temporary_name);
  (void)DosfClose(output->handle);
  if (keep) SettleKeptOutput(*output);
}

}  // namespace

void ConvertCompressedImg(const BatchRun& run, RunOutcome& outcome, DosHandle image,
                          const CimgImage& found, const ImageName& image_name) {
  const Converter convert = [&found](ByteSource& source, ByteSink& destination,
                                     Progress& progress) {
    return DecompressImg(found, source, destination, progress);
  };
  RunConversion(run, outcome, kDecompress, convert, image, image_name);
}

void ConvertDdiImage(const BatchRun& run, RunOutcome& outcome, DosHandle image,
                     const DdiImage& found, const ImageName& image_name) {
  const Converter convert = [&found](ByteSource& source, ByteSink& destination,
                                     Progress& progress) {
    return DdiToImg(found, source, destination, progress);
  };
  RunConversion(run, outcome, kDdiToImg, convert, image, image_name);
}

}  // namespace kestra
