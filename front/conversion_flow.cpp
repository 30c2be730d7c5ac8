#include "front/conversion_flow.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "console/console.h"
#include "dosfile/flags.h"
#include "dosfile/temp_files.h"
#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
#include "front/bar_progress.h"
#include "front/batch_driver.h"
#include "front/host_source.h"
#include "front/run_settings.h"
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

// Opens the output: with /C NAME.IMA in the start directory (an old one is
// replaced, unless it is the image itself: DISK.IMA converted in its own
// directory would be emptied before it was read), otherwise a new temporary
// file, whose full name output_name receives. True when it was created.
bool CreateOutput(bool keep, DosHandle image, const ShortString& name, ShortString& output_name,
                  DosHandle& output) {
  if (keep) {
    ShortString drive, directory, extension;
    SplitPath(name, drive, directory, output_name, extension);
    if (DosfNamesOpenFile(output_name + ".IMA", image)) return false;
    DosfCreate(output_name + ".IMA", output, kAccessReadWrite, 0);
  } else {
    DosfTempDir(output_name);
    DosfCreateTemp(output_name, output_name, output, 0);
  }
  return DosfOk();
}

void RunConversion(const Conversion& conversion, const Converter& convert, DosHandle image,
                   const ShortString& name, const DirMark& image_dir) {
  const bool keep = SwitchOn("/C");
  TextColor(kLightGreen);
  WriteLine(conversion.waiting);
  TextColor(kLightGray);
  // An output named without a path lands in the start directory.
  MakeStartDirectoryCurrent();
  ShortString output_name;
  DosHandle output = 0;
  // Without an output nothing is converted and nothing more is said.
  if (!CreateOutput(keep, image, name, output_name, output)) return;
  HostFileSource source(image);
  HostFileSink destination(output);
  BarProgress bar;
  bar.Open();
  // A converter that stopped on the way leaves its bar as drawn, and no
  // outcome is written over it.
  if (convert(source, destination, bar)) {
    bar.Close();
    HostFileSource converted(output);
    const std::optional<BootParamBlock> plain = IsUncompressedImg(converted);
    if (plain) {
      WriteOverWaitingLine(kLightGreen, conversion.success);
    } else {
      WriteOverWaitingLine(kLightRed, conversion.failure);
    }
    if (plain && !keep) ExtractOrListImage(output, *plain, name, image_dir);
  }
  DosfClose(output);
  if (!keep) DosfDelete(output_name);
}

}  // namespace

void ConvertCompressedImg(DosHandle image, const CimgImage& found, const ShortString& name,
                          const DirMark& image_dir) {
  const Converter convert = [&found](ByteSource& source, ByteSink& destination,
                                     Progress& progress) {
    return DecompressImg(found, source, destination, progress);
  };
  RunConversion(kDecompress, convert, image, name, image_dir);
}

void ConvertDdiImage(DosHandle image, const DdiImage& found, const ShortString& name,
                     const DirMark& image_dir) {
  const Converter convert = [&found](ByteSource& source, ByteSink& destination,
                                     Progress& progress) {
    return DdiToImg(found, source, destination, progress);
  };
  RunConversion(kDdiToImg, convert, image, name, image_dir);
}

}  // namespace kestra
