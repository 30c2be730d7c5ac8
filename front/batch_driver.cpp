#include "front/batch_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "console/console.h"
#include "dosfile/attributes.h"
#include "dosfile/directories.h"
#include "dosfile/flags.h"
#include "dosfile/host_dir.h"
#include "dosfile/search.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
#include "front/conversion_flow.h"
#include "front/host_source.h"
#include "front/run_settings.h"
#include "front/walk_console.h"
#include "host/codepage.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

// Every file, hidden and system ones too; with /S also directories.
constexpr std::uint16_t kFileAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// Back to the directory being walked: by its mark, which does not depend on
// the shown text (cut, or only the drive, where the path is too long).
void MakeImageDirectoryCurrent(const DirMark& image_dir) {
  DosfSelectDrive(ImageDrive[0]);
  DosfReturnToMark(image_dir);
}

// One file found by the search, open for reading.
struct FoundFile {
  DosHandle handle;
  const ShortString& name;
  const ShortString& dir_text;  // the directory it was found in, as shown
  const DirMark& dir;
};

// What one file found by the search is, and what to do with it.
struct ImageKind {
  const char* suffix;  // of the kind line
  // When the file is of this kind: the kind line, then its handling, and
  // true. False, with nothing written, for a file of another kind.
  bool (*take)(const FoundFile& file, const char* suffix);
};

bool TakeCompressedImg(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<CimgImage> image = IsCompressedImg(source);
  if (!image) return false;
  WriteKindLine(kYellow, file.dir_text, file.name, suffix);
  ConvertCompressedImg(file.handle, *image, file.name, file.dir);
  return true;
}

bool TakePlainImage(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  if (!params) return false;
  WriteKindLine(kYellow, file.dir_text, file.name, suffix);
  MakeStartDirectoryCurrent();
  ExtractOrListImage(file.handle, *params, file.name, file.dir);
  return true;
}

bool TakeDdiImage(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<DdiImage> image = IsDdiImage(source);
  if (!image) return false;
  WriteKindLine(kYellow, file.dir_text, file.name, suffix);
  ConvertDdiImage(file.handle, *image, file.name, file.dir);
  return true;
}

// The kinds, asked in this order; the first check that answers yes decides.
// The compressed IMG is asked first: its map and records must end exactly at
// the end of the file, which a plain image hardly ever does by chance. A
// plain image has 512-byte sectors and a size of exactly sectors x 512. The
// DDI check comes last: its "IM" form is known only by two letters and a
// disk type, and a plain image could look like that.
constexpr ImageKind kImageKinds[] = {
    {" is a compress IMG file.", TakeCompressedImg},
    {" is a uncompress IMG file.", TakePlainImage},
    {" is a DDI file.", TakeDdiImage},
};

void HandleFoundFile(DosHandle handle, const ShortString& name, const ShortString& image_dir_text,
                     const DirMark& image_dir) {
  const FoundFile file{handle, name, image_dir_text, image_dir};
  for (const ImageKind& kind : kImageKinds) {
    if (kind.take(file, kind.suffix)) return;
  }
  WriteKindLine(kLightRed, image_dir_text, name, " is NOT a IMG nor DDI file!");
  TextColor(kLightGray);
}

// "C:\DISKS\" for the directory being walked; where its path is too long to
// be given, the elided "C:\...\".
ShortString CurrentImageDirText() {
  ShortString cur;
  DosfGetCurDir(0, cur);
  if (!DosfOk()) cur = "...";
  ShortString text = ImageDrive + "\\";
  if (!cur.empty()) text += cur + "\\";
  return text;
}

// True when dir holds an entry called exactly name (a link counts).
bool HasEntry(const HostDir& dir, const ShortString& name) {
  struct stat st;
  return fstatat(dir.Fd(), GbkToHost(name.view()).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the directory called exactly name below dir when it is empty;
// anything else stays as it is.
void RemoveEmptySubdir(const HostDir& dir, const ShortString& name) {
  unlinkat(dir.Fd(), GbkToHost(name.view()).c_str(), AT_REMOVEDIR);
}

void TryFoundFile(const DirTreeNode& record) {
  DirMark image_dir;
  DosfMarkCurDir(image_dir);
  const ShortString image_dir_text = CurrentImageDirText();
  // Opened last, so that the checks start from the outcome of the open.
  DosHandle handle = 0;
  DosfOpen(record.Name, handle, kAccessRead, kOpenExisting);
  if (DosfOk()) {
    HandleFoundFile(handle, record.Name, image_dir_text, image_dir);
    DosfClose(handle);
    MakeImageDirectoryCurrent(image_dir);
  }  // a file that cannot be opened is skipped without a word
  DosfReleaseMark(image_dir);
}

}  // namespace

void MakeStartDirectoryCurrent() {
  DosfSelectDrive(StartDrive);
  DosfChDir(StartDir);
}

void WriteKindLine(int color, const ShortString& image_dir_text, const ShortString& name,
                   const char* suffix) {
  TextColor(color);
  WriteLine(("  " + image_dir_text + name + suffix).view());
}

void ScanImages() {
  auto record = std::make_unique<DirTreeNode>();
  const std::uint16_t attributes =
      SwitchOn("/S") ? kFileAttributes | kAttrDirectory : kFileAttributes;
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

void ExtractOrListImage(DosHandle handle, const BootParamBlock& params, const ShortString& name,
                        const DirMark& image_dir) {
  if (SwitchOn("/L")) {
    TextColor(kLightGreen);
    WriteLine(" Now List Files ...");
    TextColor(kLightGray);
    HostFileSource source(handle);  // a DosHandle is the image's descriptor
    WalkConsole console(WalkConsole::Kind::kListing);
    (void)ListImage(source, params, LfnAvailable, console);
  } else {
    // Where the files go is held open before anything is extracted; the walk
    // makes everything relative to it and never changes the directory.
    Result<HostDir> destination = HostDir::Open(DestPath);
    HostDir* target = destination ? &*destination : nullptr;
    const bool per_image = SwitchOn("/D");
    ShortString per_image_dir;
    bool made_per_image_dir = false;
    std::optional<Result<HostDir>> per_image_target;
    if (per_image && target != nullptr) {
      ShortString drive, directory, extension;
      SplitPath(name, drive, directory, per_image_dir, extension);
      const bool existed = HasEntry(*destination, per_image_dir);
      per_image_target.emplace(destination->MakeSubdir(per_image_dir.view()));
      target = *per_image_target ? &**per_image_target : nullptr;
      made_per_image_dir = !existed && target != nullptr;
    }
    TextColor(kLightGreen);
    WriteLine("  Now Extract Files ...");
    TextColor(kLightGray);
    HostFileSource source(handle);  // a DosHandle is the image's descriptor
    WalkConsole console(WalkConsole::Kind::kExtraction);
    // Shown as the host names it, as the current directory always was.
    if (target != nullptr &&
        ExtractImage(source, params, LfnAvailable, *target, target->ShownPath(), console)) {
      TextColor(kLightGreen);
      WriteLine("  Files Extracted successfully!");
      TextColor(kLightGray);
      WriteLine();
    } else {
      TextColor(kLightRed);
      WriteLine("  Files Extracted failed!");
      TextColor(kLightGray);
      // The reader can refuse an image after the per-image directory was
      // made; only an empty one this run made goes again.
      per_image_target.reset();
      if (made_per_image_dir) RemoveEmptySubdir(*destination, per_image_dir);
    }
  }
  MakeImageDirectoryCurrent(image_dir);
}

}  // namespace kestra
