#include "front/batch_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "console/console.h"
#include "dosfile/attributes.h"
#include "dosfile/search.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
#include "front/archive_kind.h"
#include "front/conversion_flow.h"
#include "front/host_source.h"
#include "front/walk_console.h"
#include "host/codepage.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

// Every file, hidden and system ones too; with /S also directories.
constexpr std::uint16_t kFileAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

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
  WriteKindLine(kYellow, file.dir_text, file.name.shown, suffix);
  ConvertCompressedImg(file.run, file.handle, *image, file.name);
  return true;
}

bool TakePlainImage(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  if (!params) return false;
  WriteKindLine(kYellow, file.dir_text, file.name.shown, suffix);
  ExtractOrListImage(file.run, file.handle, *params, file.name);
  return true;
}

bool TakeDdiImage(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<DdiImage> image = IsDdiImage(source);
  if (!image) return false;
  WriteKindLine(kYellow, file.dir_text, file.name.shown, suffix);
  ConvertDdiImage(file.run, file.handle, *image, file.name);
  return true;
}

// The kinds, asked in this order; the first check that answers yes decides.
// The compressed IMG is asked first: its map and records must end exactly at
// the end of the file, which a plain image hardly ever does by chance. A
// plain image has 512-byte sectors and a size of exactly sectors x 512. The
// DDI check comes after them: its "IM" form is known only by two letters and
// a disk type, and a plain image could look like that. An archive is asked
// last: none of the image kinds starts with an archive's magic bytes.
constexpr ImageKind kImageKinds[] = {
    {" is a compress IMG file.", TakeCompressedImg},
    {" is a uncompress IMG file.", TakePlainImage},
    {" is a DDI file.", TakeDdiImage},
    {" is an archive.", TakeArchive},
};

// "C:\DISKS\" for the directory being searched; where its path is too long
// to be given, the elided "C:\...\".
ShortString ImageDirText(const BatchRun& run, const HostDir& dir) {
  const Result<ShortString> path = dir.DosDirectory();
  const ShortString cur = path ? *path : ShortString("...");
  ShortString text = run.image_drive + "\\";
  if (!cur.empty()) text += cur + "\\";
  return text;
}

void TryFoundFile(const BatchRun& run, const HostDir& dir, const DirTreeNode& record) {
  const ShortString dir_text = ImageDirText(run, dir);
  // A file that cannot be opened is passed over without a word.
  const Result<DosHandle> handle = dir.OpenForReading(record.Name.view());
  if (!handle) return;
  HandleFoundFile(FoundFile{run, *handle, FileImageName(record.Name), dir_text});
  close(*handle);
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

void WriteStepLine(int color, const char* text) {
  TextColor(color);
  WriteLine(text);
  TextColor(kLightGray);
}

void ListPlainImage(const BatchRun& run, DosHandle handle, const BootParamBlock& params) {
  WriteStepLine(kLightGreen, " Now List Files ...");
  HostFileSource source(handle);  // a DosHandle is the image's descriptor
  WalkConsole console(WalkConsole::Kind::kListing);
  (void)ListImage(source, params, run.UsesLongNames(), console);
}

// The /D directories of an image, made below the destination as needed; the
// innermost is the target. made says which of them this run made.
struct PerImageDirs {
  std::vector<HostDir> opened;
  std::vector<bool> made;

  HostDir* Open(HostDir& destination, const std::vector<ShortString>& places) {
    HostDir* parent = &destination;
    for (const ShortString& place : places) {
      const bool existed = HasEntry(*parent, place);
      Result<HostDir> sub = parent->MakeSubdir(place.view());
      if (!sub) return nullptr;
      opened.push_back(std::move(*sub));
      made.push_back(!existed);
      parent = &opened.back();
    }
    return parent;
  }

  // Only empty ones this run made go again, innermost first, each closed
  // before it goes.
  void RemoveEmptyMade(const HostDir& destination, const std::vector<ShortString>& places) {
    while (!opened.empty()) {
      const std::size_t i = opened.size() - 1;
      opened.pop_back();
      const HostDir& parent = i == 0 ? destination : opened[i - 1];
      if (made[i]) RemoveEmptySubdir(parent, places[i]);
    }
  }
};

void ExtractPlainImage(const BatchRun& run, DosHandle handle, const BootParamBlock& params,
                       const ImageName& name) {
  // Where the files go is held open before anything is extracted; the walk
  // makes everything relative to it.
  Result<HostDir> destination = HostDir::Open(run.destination);
  HostDir* target = destination ? &*destination : nullptr;
  PerImageDirs per_image;
  if (run.SwitchOn("/D") && target != nullptr) target = per_image.Open(*destination, name.places);
  WriteStepLine(kLightGreen, "  Now Extract Files ...");
  HostFileSource source(handle);  // a DosHandle is the image's descriptor
  WalkConsole console(WalkConsole::Kind::kExtraction);
  // Shown as the host names it, as the current directory always was.
  if (target != nullptr &&
      ExtractImage(source, params, run.UsesLongNames(), *target, target->ShownPath(), console)) {
    WriteStepLine(kLightGreen, "  Files Extracted successfully!");
    WriteLine();
    return;
  }
  WriteStepLine(kLightRed, "  Files Extracted failed!");
  // The reader can refuse an image after the per-image directory was made.
  if (destination) per_image.RemoveEmptyMade(*destination, name.places);
}

}  // namespace

void HandleFoundFile(const FoundFile& file) {
  for (const ImageKind& kind : kImageKinds) {
    if (kind.take(file, kind.suffix)) return;
  }
  WriteKindLine(kLightRed, file.dir_text, file.name.shown, " is NOT a IMG nor DDI file!");
  TextColor(kLightGray);
}

void WriteKindLine(int color, const ShortString& image_dir_text, const ShortString& name,
                   const char* suffix) {
  TextColor(color);
  WriteLine(("  " + image_dir_text + name + suffix).view());
}

void ScanImages(const BatchRun& run, const HostDir& dir) {
  const std::uint16_t attributes =
      run.SwitchOn("/S") ? kFileAttributes | kAttrDirectory : kFileAttributes;
  DosSearch search(run.long_names);
  Result<DirTreeNode> record = search.First(dir.Fd(), run.image_pattern, attributes);
  if (!record) {
    TextColor(kLightRed);
    WriteLine("Wrong filename! Check it!");
    return;
  }
  for (; record; record = search.Next()) {
    if ((record->Attr & kAttrDirectory) == 0) {
      TryFoundFile(run, dir, *record);
      continue;
    }
    // Only directories whose own names match get here; "." and ".." and
    // other names with a leading dot are never entered, nor is a link.
    if (record->Name.empty() || record->Name[0] == '.') continue;
    if (const Result<HostDir> sub = dir.OpenSubdir(record->Name.view())) ScanImages(run, *sub);
  }
}

void ExtractOrListImage(const BatchRun& run, DosHandle handle, const BootParamBlock& params,
                        const ImageName& name) {
  if (run.SwitchOn("/L")) {
    ListPlainImage(run, handle, params);
  } else {
    ExtractPlainImage(run, handle, params, name);
  }
}

}  // namespace kestra
