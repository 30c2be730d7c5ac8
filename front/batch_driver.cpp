#include "front/batch_driver.h"

#include <memory>

#include "console/console.h"
#include "dosfile/attributes.h"
#include "dosfile/directories.h"
#include "dosfile/flags.h"
#include "dosfile/search.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "front/run_settings.h"
#include "text/string_helpers.h"

namespace {

// Every file, hidden and system ones too; with /S also directories.
constexpr std::uint16_t kFileAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

void MakeStartDirectoryCurrent() {
  DosfSelectDrive(StartDrive);
  DosfChDir(StartDir);
}

void MakeImageDirectoryCurrent(const ShortString& image_dir_text) {
  DosfSelectDrive(ImageDrive[0]);
  DosfChDir(image_dir_text);
}

// What one file found by the search is, and what to do with it.
struct ImageKind {
  bool (*check)(DosHandle handle);  // answers yes for this kind; positions the file itself
  const char* suffix;               // of the kind line
  void (*handle)(DosHandle handle, const ShortString& name, const ShortString& image_dir_text);
};

void HandlePlainImage(DosHandle handle, const ShortString& name,
                      const ShortString& image_dir_text) {
  MakeStartDirectoryCurrent();
  ExtractOrListImage(handle, name, image_dir_text);
}

// The kinds, asked in this order; the first check that answers yes decides.
// A plain image: 512-byte sectors and a size of exactly sectors x 512.
constexpr ImageKind kImageKinds[] = {
    {IsUncompressedImg, " is a uncompress IMG file.", HandlePlainImage},
};

void HandleFoundFile(DosHandle handle, const ShortString& name,
                     const ShortString& image_dir_text) {
  for (const ImageKind& kind : kImageKinds) {
    if (kind.check(handle)) {
      WriteKindLine(kYellow, image_dir_text, name, kind.suffix);
      kind.handle(handle, name, image_dir_text);
      return;
    }
  }
  WriteKindLine(kLightRed, image_dir_text, name, " is NOT a IMG nor DDI file!");
  TextColor(kLightGray);
}

ShortString CurrentImageDirText() {
  ShortString cur;
  DosfGetCurDir(0, cur);
  ShortString text = ImageDrive + "\\";
  if (!cur.empty()) text += cur + "\\";
  return text;
}

void TryFoundFile(const DirTreeNode& record) {
  DosHandle handle = 0;
  DosfOpen(record.Name, handle, kAccessRead, kOpenExisting);
  if (!DosfOk()) return;  // not readable: skipped without a word
  const ShortString image_dir_text = CurrentImageDirText();
  HandleFoundFile(handle, record.Name, image_dir_text);
  DosfClose(handle);
  MakeImageDirectoryCurrent(image_dir_text);
}

}  // namespace

void WriteKindLine(int color, const ShortString& image_dir_text, const ShortString& name,
                   const char* suffix) {
  TextColor(color);
  WriteLine(("  " + image_dir_text + name + suffix).view());
}

void ScanImages() {
  auto record = std::make_unique<DirTreeNode>();
  const std::uint16_t attributes = SwitchOn("/S") ? kFileAttributes | kAttrDirectory
                                                  : kFileAttributes;
  DosfFindFirst(ImageName + ImageExt, attributes, *record);
  if (!DosfOk()) {
    record.reset();
    DosfFindClose();
    TextColor(kLightRed);
    WriteLine("Wrong filename! Check it!");
    return;
  }
  while (DosfOk()) {
    if ((record->Attr & kAttrDirectory) != 0) {
      // Only directories whose own names match get here; "." and ".." and
      // other names with a leading dot are never entered.
      if (record->Name.empty() || record->Name[0] != '.') {
        DosfChDir(record->Name);
        if (DosfOk()) {
          ScanImages();
          DosfChDir("..");
        }
      }
    } else {
      TryFoundFile(*record);
    }
    DosfFindNext(*record);
  }
  record.reset();
  DosfFindClose();
}

void ExtractOrListImage(DosHandle handle, const ShortString& name,
                        const ShortString& image_dir_text) {
  if (SwitchOn("/L")) {
    TextColor(kLightGreen);
    WriteLine(" Now List Files ...");
    TextColor(kLightGray);
    ListImage(handle);
  } else {
    DosfSelectDrive(DestPath[0]);
    DosfChDir(DestPath);
    const bool per_image = SwitchOn("/D");
    ShortString per_image_dir;
    bool entered_per_image_dir = false;
    if (per_image && DosfOk()) {
      ShortString drive, directory, extension;
      SplitPath(name, drive, directory, per_image_dir, extension);
      DosfMkDir(per_image_dir);
      DosfChDir(per_image_dir);
      entered_per_image_dir = DosfOk();
    }
    TextColor(kLightGreen);
    WriteLine("  Now Extract Files ...");
    TextColor(kLightGray);
    if (ExtractImage(handle)) {
      TextColor(kLightGreen);
      WriteLine("  Files Extracted successfully!");
      TextColor(kLightGray);
      WriteLine();
      if (per_image) DosfChDir("..");
    } else {
      TextColor(kLightRed);
      WriteLine("  Files Extracted failed!");
      TextColor(kLightGray);
      if (per_image) {
        // The reader can refuse an image after the per-image directory was
        // entered; step out so that only the empty directory is removed.
        if (entered_per_image_dir) DosfChDir("..");
        if (!per_image_dir.empty()) DosfRmDir(per_image_dir);
      }
    }
  }
  MakeImageDirectoryCurrent(image_dir_text);
}
