#include "front/batch_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "console/console.h"
#include "dosfile/attributes.h"
#include "dosfile/search.h"
#include "fat/host_name.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
#include "front/archive_kind.h"
#include "front/conversion_flow.h"
#include "front/host_source.h"
#include "front/walk_console.h"
#include "host/codepage.h"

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
  WriteKindLine(kYellow, file.name.dir_text, file.name.in_dir, suffix);
  file.outcome.ImageFound();
  ConvertCompressedImg(file.run, file.outcome, file.handle, *image, file.name);
  return true;
}

bool TakePlainImage(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  if (!params) return false;
  WriteKindLine(kYellow, file.name.dir_text, file.name.in_dir, suffix);
  file.outcome.ImageFound();
  ExtractOrListImage(file.run, file.outcome, file.handle, *params, file.name);
  return true;
}

bool TakeDdiImage(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<DdiImage> image = IsDdiImage(source);
  if (!image) return false;
  WriteKindLine(kYellow, file.name.dir_text, file.name.in_dir, suffix);
  file.outcome.ImageFound();
  ConvertDdiImage(file.run, file.outcome, file.handle, *image, file.name);
  return true;
}

// Read as a plain image, with a yellow line that says how the size is off.
bool TakeOffSizeImage(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<OffSizeImage> image = IsOffSizeImg(source);
  if (!image) return false;
  WriteKindLine(kYellow, file.name.dir_text, file.name.in_dir, suffix);
  WriteLine(image->Shorter()
                ? "  The file is shorter than its boot sector says: the missing sectors read "
                  "as zeros."
                : "  The file is longer than its boot sector says: the extra bytes are ignored.");
  TextColor(kLightGray);
  file.outcome.ImageFound();
  ExtractOrListImage(file.run, file.outcome, file.handle, image->params, file.name);
  return true;
}

// The kinds, asked in this order; the first check that answers yes decides.
// The compressed IMG is asked first: its map and records must end exactly at
// the end of the file, which a plain image hardly ever does by chance. A
// plain image has 512-byte sectors and a size of exactly sectors x 512. The
// DDI check comes last: its "IM" form is known only by two letters and a
// disk type, and a plain image could look like that. An archive starts with
// magic bytes no image kind has. Last, a plain image whose file is a little
// shorter or longer than its boot sector says: only files found here (or
// unpacked from an archive), never a converted image, which must be exact.
constexpr ImageKind kImageKinds[] = {
    {" is a compress IMG file.", TakeCompressedImg},
    {" is a uncompress IMG file.", TakePlainImage},
    {" is a DDI file.", TakeDdiImage},
    {" is an archive.", TakeArchive},
    {" is a uncompress IMG file.", TakeOffSizeImage},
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

void TryFoundFile(const BatchRun& run, RunOutcome& outcome, const HostDir& dir,
                  const DirTreeNode& record) {
  const ShortString dir_text = ImageDirText(run, dir);
  const Result<DosHandle> handle = dir.OpenForReading(record.Name.view());
  if (!handle) {
    WriteKindLine(kLightRed, dir_text, record.Name, " can't be opened!");
    TextColor(kLightGray);
    outcome.Fail(dir_text + record.Name, std::strerror(handle.error()));
    return;
  }
  HandleFoundFile(FoundFile{run, outcome, *handle, FileImageName(dir_text, record.Name)});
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

void ListPlainImage(const BatchRun& run, RunOutcome& outcome, DosHandle handle,
                    const BootParamBlock& params, const ShortString& image) {
  WriteStepLine(kLightGreen, " Now List Files ...");
  HostFileSource source(handle);  // a DosHandle is the image's descriptor
  WalkConsole console(WalkConsole::Kind::kListing);
  (void)ListImage(source, params, run.Names(), console);
  // A listing has no closing line: its failures go to standard error only.
  outcome.WalkProblems(console.Problems(), image + ":");
}

// The /D directories of an image, made below the destination as needed; the
// innermost is the target. made says which of them this run made.
struct PerImageDirs {
  std::vector<HostDir> opened;
  std::vector<bool> made;
  int error = 0;  // why the next one could not be made

  // The image's own directory, the last place, becomes one this run has not
  // made for another image (X, then X~2); an archive's directories above it
  // hold all its members, and are merged into.
  HostDir* Open(HostDir& destination, std::vector<ShortString>& places, WrittenFiles& written) {
    HostDir* parent = &destination;
    for (std::size_t i = 0; i < places.size(); ++i) {
      ShortString& place = places[i];
      const bool own = i + 1 == places.size();
      if (own) place = ShortString(UnwrittenName(*parent, place.view(), written));
      const bool existed = HasEntry(*parent, place);
      Result<HostDir> sub = parent->MakeSubdir(place.view());
      if (!sub) {
        error = sub.error();
        return nullptr;
      }
      if (const auto there = parent->FindExisting(place.view()); own && there) {
        Record(*parent, *there, written);
      }
      opened.push_back(std::move(*sub));
      made.push_back(!existed);
      parent = &opened.back();
    }
    return parent;
  }

  // The destination and the directories down to the one that failed.
  ShortString Shown(const ShortString& destination, const std::vector<ShortString>& places) const {
    ShortString shown = destination;
    for (std::size_t i = 0; i <= opened.size() && i < places.size(); ++i) {
      shown += "\\" + places[i];
    }
    return shown;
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

void ExtractPlainImage(const BatchRun& run, RunOutcome& outcome, DosHandle handle,
                       const BootParamBlock& params, const ImageName& name) {
  const ShortString image = name.Shown();
  // Where the files go is held open before anything is extracted; the walk
  // makes everything relative to it.
  Result<HostDir> destination = HostDir::Open(run.destination);
  HostDir* target = destination ? &*destination : nullptr;
  // The /D names as this run gives them (a second X gets X~2).
  std::vector<ShortString> places = name.places;
  PerImageDirs per_image;
  const bool per_image_dirs = run.SwitchOn("/D") && target != nullptr;
  if (per_image_dirs) target = per_image.Open(*destination, places, *run.written);
  WriteStepLine(kLightGreen, "  Now Extract Files ...");
  HostFileSource source(handle);  // a DosHandle is the image's descriptor
  WalkConsole console(WalkConsole::Kind::kExtraction);
  // Shown as the host names it, as the current directory always was.
  const WalkSummary summary = target != nullptr
                                  ? ExtractImage(source, params, run.Names(), *target,
                                                 target->ShownPath(), *run.written, console)
                                  : WalkSummary{false, 0, 0};
  outcome.WalkProblems(console.Problems(), ShortString());
  if (target == nullptr) {
    const ShortString shown =
        per_image_dirs ? per_image.Shown(run.destination, places) : run.destination;
    const int error = !destination ? destination.error() : per_image.error;
    outcome.Fail(shown, std::strerror(error));
  } else if (!summary.layout_ok) {
    outcome.Fail(image, "impossible disk layout");
  }
  if (summary.Whole()) {
    WriteStepLine(kLightGreen, "  Files Extracted successfully!");
    WriteLine();
    return;
  }
  WriteStepLine(kLightRed, "  Files Extracted failed!");
  // The reader can refuse an image after the per-image directories were made.
  if (destination) per_image.RemoveEmptyMade(*destination, places);
}

// top: the image directory itself, where finding nothing is a failure; a
// subdirectory searched by /S may hold no match.
void ScanDirectory(const BatchRun& run, RunOutcome& outcome, const HostDir& dir, bool top) {
  const std::uint16_t attributes =
      run.SwitchOn("/S") ? kFileAttributes | kAttrDirectory : kFileAttributes;
  DosSearch search(run.long_names);
  Result<DirTreeNode> record = search.First(dir.Fd(), run.image_pattern, attributes);
  if (!record) {
    TextColor(kLightRed);
    WriteLine("Wrong filename! Check it!");
    if (top) outcome.Fail(ImageDirText(run, dir) + run.image_pattern, "no file matches");
    return;
  }
  for (; record; record = search.Next()) {
    if ((record->Attr & kAttrDirectory) == 0) {
      TryFoundFile(run, outcome, dir, *record);
      continue;
    }
    // Only directories whose own names match get here; "." and ".." and
    // other names with a leading dot are never entered, nor is a link.
    if (record->Name.empty() || record->Name[0] == '.') continue;
    if (const Result<HostDir> sub = dir.OpenSubdir(record->Name.view())) {
      ScanDirectory(run, outcome, *sub, false);
    }
  }
}

}  // namespace

void HandleFoundFile(const FoundFile& file) {
  for (const ImageKind& kind : kImageKinds) {
    if (kind.take(file, kind.suffix)) return;
  }
  WriteKindLine(kLightRed, file.name.dir_text, file.name.in_dir, " is NOT a IMG nor DDI file!");
  TextColor(kLightGray);
}

void WriteKindLine(int color, const ShortString& image_dir_text, const ShortString& name,
                   const char* suffix) {
  TextColor(color);
  WriteLine(("  " + image_dir_text + name + suffix).view());
}

void ScanImages(const BatchRun& run, RunOutcome& outcome, const HostDir& dir) {
  ScanDirectory(run, outcome, dir, true);
  // Files that match but are no images fail only a run that found no image.
  if (!outcome.AnyImage() && outcome.Failures().empty()) {
    outcome.Fail(ImageDirText(run, dir) + run.image_pattern, "no image among the files found");
  }
}

void ExtractOrListImage(const BatchRun& run, RunOutcome& outcome, DosHandle handle,
                        const BootParamBlock& params, const ImageName& image) {
  if (run.SwitchOn("/L")) {
    ListPlainImage(run, outcome, handle, params, image.Shown());
  } else {
    ExtractPlainImage(run, outcome, handle, params, image);
  }
}

}  // namespace kestra
