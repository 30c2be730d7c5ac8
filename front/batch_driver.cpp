#include "front/batch_driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "console/console.h"
#include "dosfile/attributes.h"
#include "dosfile/search.h"
#include "fat/image_reader.h"
#include "fat/volume_summary.h"
#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
#include "front/conversion_flow.h"
#include "front/host_source.h"
#include "front/json_lines.h"
#include "front/walk_console.h"
#include "front/walk_tally.h"
#include "host/codepage.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

// Every file, hidden and system ones too; with /S also directories.
constexpr std::uint16_t kFileAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// One file found by the search, open for reading.
struct FoundFile {
  const BatchRun& run;
  DosHandle handle;
  const ShortString& name;
  const ShortString& dir_text;  // the directory it was found in, as shown
};

// What one file found by the search is, and what to do with it.
struct ImageKind {
  const char* suffix;  // of the kind line
  const char* json_name;
  // When the file is of this kind: the kind line, then its handling, and
  // true. False, with nothing written, for a file of another kind.
  bool (*take)(const FoundFile& file, const char* suffix);
};

// The kind line of an image; -q leaves it out.
void WriteImageKindLine(const FoundFile& file, const char* suffix) {
  if (!file.run.quiet) WriteKindLine(kYellow, file.dir_text, file.name, suffix);
}

bool TakeCompressedImg(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<CimgImage> image = IsCompressedImg(source);
  if (!image) return false;
  WriteImageKindLine(file, suffix);
  ConvertCompressedImg(file.run, file.handle, *image, file.name);
  return true;
}

bool TakePlainImage(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<BootParamBlock> params = IsUncompressedImg(source);
  if (!params) return false;
  WriteImageKindLine(file, suffix);
  ExtractOrListImage(file.run, file.handle, *params, file.name);
  return true;
}

bool TakeDdiImage(const FoundFile& file, const char* suffix) {
  HostFileSource source(file.handle);
  const std::optional<DdiImage> image = IsDdiImage(source);
  if (!image) return false;
  WriteImageKindLine(file, suffix);
  ConvertDdiImage(file.run, file.handle, *image, file.name);
  return true;
}

// The kinds, asked in this order; the first check that answers yes decides.
// The compressed IMG is asked first: its map and records must end exactly at
// the end of the file, which a plain image hardly ever does by chance. A
// plain image has 512-byte sectors and a size of exactly sectors x 512. The
// DDI check comes last: its "IM" form is known only by two letters and a
// disk type, and a plain image could look like that.
constexpr ImageKind kImageKinds[] = {
    {" is a compress IMG file.", "compressed", TakeCompressedImg},
    {" is a uncompress IMG file.", "plain", TakePlainImage},
    {" is a DDI file.", "ddi", TakeDdiImage},
};

void HandleFoundFile(const FoundFile& found) {
  // The image's own settings: how it is shown, and its kind once known.
  BatchRun run = found.run;
  run.image_shown = found.dir_text + found.name;
  const FoundFile file{run, found.handle, found.name, found.dir_text};
  for (const ImageKind& kind : kImageKinds) {
    run.image_kind = kind.json_name;
    if (kind.take(file, kind.suffix)) return;
  }
  if (run.pass_over_non_images) return;
  run.image_kind = "none";
  if (run.tally != nullptr) ++run.tally->failures;
  WriteImageObject(run, "failed");
  ReportFailureOnStderr(run, "not a floppy image");
  WriteKindLine(kLightRed, file.dir_text, file.name, " is NOT a IMG nor DDI file!");
  TextColor(kLightGray);
}

// "C:\DISKS\" for the directory being searched; where its path is too long
// to be given, the elided "C:\...\".
ShortString ImageDirText(const BatchRun& run, const HostDir& dir) {
  const Result<ShortString> path = dir.DosDirectory();
  const ShortString cur = path ? *path : ShortString("...");
  ShortString text = run.image_drive + "\\";
  if (!cur.empty()) text += cur + "\\";
  return text;
}

// shown_dir is how the Linux command line shows dir; null for the classic one.
void TryFoundFile(const BatchRun& run, const HostDir& dir, const ShortString* shown_dir,
                  const DirTreeNode& record) {
  const ShortString dir_text = shown_dir != nullptr ? *shown_dir : ImageDirText(run, dir);
  // A file that cannot be opened is passed over without a word.
  const Result<DosHandle> handle = dir.OpenForReading(record.Name.view());
  if (!handle) return;
  HandleFoundFile(FoundFile{run, *handle, record.Name, dir_text});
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

// -q leaves out every step line but a failure's.
void WriteStepLine(const BatchRun& run, int color, const char* text) {
  if (run.quiet && color != kLightRed) return;
  TextColor(color);
  WriteLine(text);
  TextColor(kLightGray);
}

// "1 456 128": digits in groups of three, as mdir writes them.
std::string Grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  return grouped;
}

std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return Grouped(count) + " " + (count == 1 ? one : many);
}

// The listing's last line: the label, what the entries hold, the free space.
void WriteSummaryLine(ByteSource& image, const BootParamBlock& params, const WalkTally& counts) {
  const std::optional<VolumeSummary> volume = SummarizeVolume(image, params);
  if (!volume) return;
  std::string line =
      volume->label.empty() ? "  Volume has no label: " : "  Volume " + volume->label + ": ";
  line += Counted(counts.Files(), "file", "files") + ", ";
  line += Counted(counts.Directories(), "directory", "directories") + ", ";
  line += Counted(counts.Bytes(), "byte", "bytes") + " in files, ";
  line += Grouped(volume->free_bytes) + " bytes free";
  TextColor(kLightGray);
  WriteLine(line);
}

void ListPlainImage(const BatchRun& run, DosHandle handle, const BootParamBlock& params) {
  WriteStepLine(run, kLightGreen, run.test ? " Now Test Files ..." : " Now List Files ...");
  HostFileSource source(handle);  // a DosHandle is the image's descriptor
  WalkConsole console(WalkConsole::Kind::kListing, run.quiet);
  std::optional<JsonLines> json;
  if (run.json != nullptr) json.emplace(*run.json, GbkToHost(run.image_shown.view()));
  WalkTally events(json ? static_cast<WalkEvents&>(*json) : console, run);
  const bool listed = run.test ? TestImage(source, params, run.UsesLongNames(), events)
                               : ListImage(source, params, run.UsesLongNames(), events);
  if (!listed && run.tally != nullptr) ++run.tally->failures;
  const char* outcome = !listed ? "failed" : run.test ? "tested" : "listed";
  if (json) json->ImageDone({json->Image(), run.image_kind, outcome, {}, {}});
  if (listed && run.summary_line && !run.quiet) WriteSummaryLine(source, params, events);
}

void ExtractPlainImage(const BatchRun& run, DosHandle handle, const BootParamBlock& params,
                       const ShortString& name) {
  // Where the files go is held open before anything is extracted; the walk
  // makes everything relative to it.
  Result<HostDir> destination = run.destination_dir != nullptr ? run.destination_dir->Reopen()
                                                               : HostDir::Open(run.destination);
  HostDir* target = destination ? &*destination : nullptr;
  ShortString per_image_dir;
  bool made_per_image_dir = false;
  std::optional<Result<HostDir>> per_image_target;
  if (run.SwitchOn("/D") && target != nullptr) {
    ShortString drive, directory, extension;
    SplitPath(name, drive, directory, per_image_dir, extension);
    const bool existed = HasEntry(*destination, per_image_dir);
    per_image_target.emplace(destination->MakeSubdir(per_image_dir.view()));
    target = *per_image_target ? &**per_image_target : nullptr;
    made_per_image_dir = !existed && target != nullptr;
  }
  WriteStepLine(run, kLightGreen, "  Now Extract Files ...");
  HostFileSource source(handle);  // a DosHandle is the image's descriptor
  WalkConsole console(WalkConsole::Kind::kExtraction, run.quiet);
  std::optional<JsonLines> json;
  if (run.json != nullptr) json.emplace(*run.json, GbkToHost(run.image_shown.view()));
  WalkTally events(json ? static_cast<WalkEvents&>(*json) : console, run);
  // Shown as the host names it, as the current directory always was; the
  // Linux command line shows the path it was given, made absolute.
  ShortString shown;
  if (target != nullptr) {
    shown = run.shown_paths == ShownPaths::kDos ? target->ShownPath() : run.destination;
    if (run.shown_paths == ShownPaths::kLinux && run.SwitchOn("/D")) {
      shown += ShortString("/") + per_image_dir;
    }
  }
  if (target != nullptr &&
      ExtractImage(source, params, run.UsesLongNames(), *target, shown, events, run.shown_paths)) {
    WriteStepLine(run, kLightGreen, "  Files Extracted successfully!");
    if (!run.quiet) WriteLine();
    if (json) json->ImageDone({json->Image(), run.image_kind, "extracted", {}, {}});
    return;
  }
  WriteStepLine(run, kLightRed, "  Files Extracted failed!");
  if (run.tally != nullptr) ++run.tally->failures;
  if (json) {
    json->ImageDone({json->Image(), run.image_kind, "failed", {}, {}});
    if (target == nullptr) ReportFailureOnStderr(run, "cannot make its destination");
  }
  // The reader can refuse an image after the per-image directory was made;
  // only an empty one this run made goes again.
  per_image_target.reset();
  if (made_per_image_dir) RemoveEmptySubdir(*destination, per_image_dir);
}

}  // namespace

void WriteImageObject(const BatchRun& run, const char* outcome,
                      const std::optional<std::string>& output,
                      std::optional<std::uint64_t> output_size) {
  if (run.json == nullptr) return;
  const std::string path = GbkToHost(run.image_shown.view());
  JsonLines(*run.json, path).ImageDone({path, run.image_kind, outcome, output, output_size});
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
      TryFoundFile(run, dir, nullptr, *record);
      continue;
    }
    // Only directories whose own names match get here; "." and ".." and
    // other names with a leading dot are never entered, nor is a link.
    if (record->Name.empty() || record->Name[0] == '.') continue;
    if (const Result<HostDir> sub = dir.OpenSubdir(record->Name.view())) ScanImages(run, *sub);
  }
}

int ScanImagesShown(const BatchRun& run, const HostDir& dir, const ShortString& shown_dir) {
  int found = 0;
  DosSearch files(run.long_names);
  for (Result<DirTreeNode> record = files.First(dir.Fd(), run.image_pattern, kFileAttributes);
       record; record = files.Next()) {
    if ((record->Attr & kAttrDirectory) != 0) continue;
    TryFoundFile(run, dir, &shown_dir, *record);
    ++found;
  }
  if (!run.every_subdirectory) return found;
  // As with /S, names with a leading dot are never entered, nor is a link.
  DosSearch dirs(run.long_names);
  for (Result<DirTreeNode> record = dirs.First(dir.Fd(), "*", kFileAttributes | kAttrDirectory);
       record; record = dirs.Next()) {
    if ((record->Attr & kAttrDirectory) == 0 || record->Name.empty() || record->Name[0] == '.') {
      continue;
    }
    if (const Result<HostDir> sub = dir.OpenSubdir(record->Name.view())) {
      found += ScanImagesShown(run, *sub, shown_dir + record->Name + ShortString("/"));
    }
  }
  return found;
}

void HandleImageFile(const BatchRun& run, DosHandle handle, const ShortString& shown_dir,
                     const ShortString& name) {
  HandleFoundFile(FoundFile{run, handle, name, shown_dir});
}

void ExtractOrListImage(const BatchRun& run, DosHandle handle, const BootParamBlock& params,
                        const ShortString& name) {
  if (run.SwitchOn("/L") || run.test) {
    ListPlainImage(run, handle, params);
  } else {
    ExtractPlainImage(run, handle, params, name);
  }
}

}  // namespace kestra
