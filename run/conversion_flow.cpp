#include "run/conversion_flow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "formats/boot_params.h"
#include "host/file_handles.h"
#include "host/full_io.h"
#include "run/host_source.h"
#include "run/plain_image.h"
#include "text/string_helpers.h"
#include "write/host_dir.h"
#include "write/host_name.h"
#include "write/new_file.h"
#include "write/temp_files.h"

namespace kestra {

namespace {

// The plain image being written, without a name until it is whole: with /C
// NAME.IMA in the start directory (the process's own, which never changes)
// or -c's in the destination, otherwise a temporary file that goes again at
// the end.
struct Output {
  std::optional<TempFile> temporary;
  std::optional<HostDir> kept_dir;  // held open while the file is made there
  std::optional<NewFile> kept;
  std::string kept_name;    // NAME.IMA, or NAME~2.IMA where this run wrote NAME.IMA
  std::string wanted_name;  // NAME.IMA
  std::string spelling;     // kept_name as the directory spells it
  bool taken = false;       // a file or link stands under it now

  NewFile& File() { return kept ? *kept : temporary->file; }
};

// The host path of NAME.IMA where it is kept: "/home/ann/out/NAME.IMA".
std::string KeptOutputPath(const BatchRun& run, const std::string& name_ima) {
  const std::string& dir = run.kept_dir_path;
  return dir.empty() || dir.back() == '/' ? dir + name_ima : dir + "/" + name_ima;
}

// name as the kept directory spells it where it holds such a file or
// directory in any letter case.
std::string SpellingThere(const BatchRun& run, const std::string& name) {
  if (run.kept_dir == nullptr) return name;
  Result<HostDir> dir = run.kept_dir->Reopen();
  if (!dir) return name;
  const std::optional<FoundEntry> found = dir->FindExisting(name);
  return found ? found->name : name;
}

// Where NAME.IMA goes: the start directory, or the Linux command line's
// destination.
Result<HostDir> KeptOutputDir(const BatchRun& run) {
  return run.kept_dir != nullptr ? run.kept_dir->Reopen() : Result<HostDir>(Failure{ENOENT});
}

bool SameFile(const FoundEntry& entry, FileHandle image) {
  struct stat read_from {};
  return fstat(image, &read_from) == 0 &&
         entry.identity == FileIdentity{static_cast<std::uint64_t>(read_from.st_dev),
                                        static_cast<std::uint64_t>(read_from.st_ino)};
}

// Begins NAME.IMA in the directory held open, to take the place of an old
// one of that name (in any letter case) once it is whole, unless that is
// the image itself: DISK.IMA converted in its own directory. A directory of
// that name stays, and fails.
Status BeginKept(Output& output, FileHandle image) {
  HostDir& dir = *output.kept_dir;
  const std::optional<FoundEntry> old = dir.FindExisting(output.kept_name);
  if (old && old->directory) return Failure{EISDIR};
  if (old && SameFile(*old, image)) return Failure{EBUSY};
  output.spelling = old ? old->name : output.kept_name;
  // Anything else there (a link, say) is found as the name is given.
  output.taken = old.has_value();
  Result<NewFile> made = NewFile::Make(dir.Fd(), 0666, true);
  if (!made) return made.failure();
  output.kept.emplace(std::move(*made));
  return Ok();
}

// Opens the output.
Result<Output> CreateOutput(const FoundFile& found, bool keep, const std::string& wanted,
                            bool own_file) {
  const BatchRun& run = found.run;
  WrittenFiles& written = *run.written;
  Output output;
  if (!keep) {
    Result<TempFile> temp = CreateTempFile(run.temp_directory);
    if (!temp) return temp.failure();
    output.temporary.emplace(std::move(*temp));
    return output;
  }
  // NAME.IMA is named after those the images before this one wrote or are
  // writing; once its name is kept for it, an image of its own file names
  // nothing more there.
  found.turn.AwaitDestination();
  struct Released {
    const JobTurn& turn;
    bool own_file;
    ~Released() {
      if (own_file) turn.ReleaseDestination();
    }
  } released{found.turn, own_file};
  Result<HostDir> here = KeptOutputDir(run);
  if (!here) return here.failure();
  output.kept_dir.emplace(std::move(*here));
  output.wanted_name = wanted;
  output.kept_name = UnwrittenName(*output.kept_dir, wanted, written);
  const Status begun = BeginKept(output, found.handle);
  if (!begun) return begun.failure();
  Reserve(*output.kept_dir, output.kept_name, written, true);
  return output;
}

// Whether the file open on fd holds the bytes of the file called name in dir.
bool SameBytes(int fd, const HostDir& dir, const std::string& name) {
  const Result<FileHandle> other = dir.OpenForReading(name);
  if (!other) return false;
  constexpr std::size_t kChunk = std::size_t{64} * 1024;
  std::vector<std::uint8_t> x(kChunk), y(kChunk);
  bool same = true;
  for (std::uint64_t offset = 0;; offset += kChunk) {
    const Result<std::size_t> n = ReadFullAt(fd, x.data(), x.size(), offset);
    const Result<std::size_t> m = ReadHandle(*other, y.data(), y.size());
    if (!n || !m || *n != *m ||
        !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(*n), y.begin())) {
      same = false;
      break;
    }
    if (*n < kChunk) break;
  }
  (void)CloseHandle(*other);
  return same;
}

// An image whose NAME.IMA is the image itself (DISK.IMA in the directory
// the .IMA files go to) is never written into. An exact plain one already is
// what was asked for; any other stays as it is, and the run fails.
void LeaveOwnTarget(const FoundFile& found, const ConversionFound& kind,
                    const std::string& target) {
  const std::string path = found.name.HostPath();
  const std::string reason = "is its own .IMA, and is left as it is";
  if (kind.conversion == Conversion::kPlainCopy) {
    found.outcome.Warn(path, reason);
    found.reporter.KeptBeside(target, target);
    HostFileSource source(found.handle);
    const Result<std::uint64_t> size = source.Size();
    found.reporter.ImageDone({path,
                              {},
                              "converted",
                              target,
                              size ? std::optional<std::uint64_t>(*size) : std::nullopt,
                              {},
                              {}});
    return;
  }
  found.reporter.ConversionEnded(kind.conversion, false);
  found.outcome.Fail(path, reason);
  found.reporter.ImageDone(FailedImage(path));
}

// What came of a kept NAME.IMA once it is whole.
enum class Kept { kNamed, kSameAsBefore, kFailed };

// Gives the whole NAME.IMA its name. A second NAME.IMA of this run with the
// same bytes as the first is not kept; other bytes stand beside it.
Kept NameKeptOutput(const FoundFile& found, Output& output, int& error) {
  WrittenFiles& written = *found.run.written;
  HostDir& dir = *output.kept_dir;
  Reserve(dir, output.kept_name, written, false);
  if (output.kept_name != output.wanted_name) {
    // The NAME.IMA compared with is whole once the images before this one are.
    found.turn.AwaitEveryImageBefore();
    if (SameBytes(output.kept->Fd(), dir, output.wanted_name)) return Kept::kSameAsBefore;
  }
  const Status named = output.kept->Commit(output.spelling, output.taken);
  if (!named) {
    error = named.error();
    return Kept::kFailed;
  }
  if (const auto made = dir.FindExisting(output.spelling)) Record(dir, *made, written);
  return Kept::kNamed;
}

// The converted image as the converter writes it: every write checked, the
// first failure kept for what standard error says.
// The file is new, so it reads as zeros wherever nothing was written:
// blocks of zeros are not written (a converted floppy is mostly empty
// space), and Finish gives the file its whole length.
class CheckedSink final : public ByteSink {
 public:
  explicit CheckedSink(NewFile& file) : file_(file) {}
  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    const Status written = WriteSkippingZeros(
        offset, bytes, [this](std::uint64_t at, std::span<const std::uint8_t> run) {
          return file_.WriteAt(at, run);
        });
    if (!written) {
      if (error_ == 0) error_ = written.error();
      return written.failure();
    }
    end_ = std::max(end_, offset + bytes.size());
    return bytes.size();
  }
  // The file's length up to the end of the last write; false when that
  // fails (the failure kept like a write's).
  bool Finish() {
    const Status grown = GrowTo(file_.Fd(), end_);
    if (!grown && error_ == 0) error_ = grown.error();
    return static_cast<bool>(grown);
  }
  int Error() const { return error_; }

 private:
  NewFile& file_;
  std::uint64_t end_ = 0;
  int error_ = 0;
};

// The converter run into the output, its bar drawn from its first step:
// true when it ran to its end and the image is whole on the host.
bool RunConverter(const FoundFile& found, const ConversionFound& kind, CheckedSink& destination) {
  HostFileSource source(found.handle);
  // The converter opens the bar when it starts (one given up before that
  // draws none); the bar goes, and the outcome takes the waiting line.
  const std::unique_ptr<ShownBar> bar = found.reporter.OpenBar();
  NoProgress no_bar;
  Progress& progress = found.run.plan.quiet ? static_cast<Progress&>(no_bar) : *bar;
  const bool whole = kind.convert(source, destination, progress) && destination.Finish();
  bar->Close();
  return whole;
}

// What is said of a conversion that did not end with a plain image.
void ReportFailedConversion(const FoundFile& found, const std::string& output_path, int error,
                            bool converted_whole) {
  // A failed write is the host's reason, said for the file it was written to.
  if (error != 0) {
    found.outcome.Fail(output_path, std::strerror(error));
  } else {
    found.outcome.Fail(found.name.HostPath(), converted_whole
                                                  ? "converted image is no plain image"
                                                  : "image could not be read or converted whole");
  }
  found.reporter.ImageDone(FailedImage(found.name.HostPath()));
}

// What is said of a NAME.IMA kept.
void ReportKept(const FoundFile& found, const Output& output, const std::string& output_path,
                Kept kept, HostFileSource& converted) {
  const Result<std::uint64_t> size = converted.Size();
  found.reporter.ImageDone({found.name.HostPath(),
                            {},
                            "converted",
                            output_path,
                            size ? std::optional<std::uint64_t>(*size) : std::nullopt,
                            {},
                            {}});
  if (kept != Kept::kNamed || output.kept_name == output.wanted_name) return;
  found.reporter.KeptBeside(output.kept_name, output.wanted_name);
  if (found.run.plan.warnings_on_stderr) {
    found.outcome.Warn(output_path, "kept beside " + output.wanted_name +
                                        ", which this run wrote with other bytes");
  }
}

void ReportDamagedSectors(const FoundFile& found, const ConversionFound& kind) {
  if (kind.damaged.empty()) return;
  found.reporter.DamagedSectors(kind.damaged.size());
  if (found.run.plan.warnings_on_stderr) {
    found.outcome.Warn(found.name.HostPath(), std::to_string(kind.damaged.size()) +
                                                  " sectors are damaged (missing, read with an "
                                                  "error or deleted): read as zeros");
  }
}

}  // namespace

void ConvertImage(const FoundFile& found, const ConversionFound& kind) {
  const BatchRun& run = found.run;
  const ImageName& image_name = found.name;
  const Conversion conversion = kind.conversion;
  const bool keep = run.plan.keep_conversions;
  Reporter& reporter = found.reporter;
  reporter.ConversionBegun(conversion);
  std::string base, extension;
  SplitExtension(image_name.leaf, base, extension);
  // Without an output nothing is converted; the failure line takes the
  // waiting line's place, as after a conversion that failed.
  Result<Output> output = CreateOutput(found, keep, base + ".IMA", image_name.archive_depth == 0);
  if (!output && output.error() == EBUSY && run.plan.plain_images_kept) {
    LeaveOwnTarget(found, kind, KeptOutputPath(run, SpellingThere(run, base + ".IMA")));
    return;
  }
  if (!output) {
    reporter.ConversionEnded(conversion, false);
    found.outcome.Fail(
        keep ? KeptOutputPath(run, SpellingThere(run, base + ".IMA")) : run.temp_directory,
        std::strerror(output.error()));
    reporter.ImageDone(FailedImage(image_name.HostPath()));
    return;
  }
  const std::string output_path =
      keep ? KeptOutputPath(run, output->kept_name) : run.temp_directory;
  const int fd = output->File().Fd();
  CheckedSink destination(output->File());
  const bool converted_whole = RunConverter(found, kind, destination);
  HostFileSource converted(fd);
  const std::optional<BootParamBlock> plain = !converted_whole ? std::nullopt
                                              : kind.known     ? kind.known
                                                               : IsUncompressedImg(converted);
  // A kept image gets its name before the line says it is there.
  int error = destination.Error();
  const Kept kept = plain && keep ? NameKeptOutput(found, *output, error) : Kept::kFailed;
  const bool whole = plain && (!keep || kept != Kept::kFailed);
  reporter.ConversionEnded(conversion, whole);
  if (!whole) {
    ReportFailedConversion(found, output_path, error, converted_whole);
  } else {
    if (keep) ReportKept(found, *output, output_path, kept, converted);
    ReportDamagedSectors(found, kind);
  }
  if (whole && !keep) {
    ActOnPlainImage(found, PlainImage{static_cast<FileHandle>(fd), *plain, 0, kind.damaged,
                                      kind.geometry, kind.readable_bytes});
  }
  if (output->temporary) (void)RemoveTempFile(*output->temporary);
  // A kept image not named goes with its descriptor.
  if (output->kept) (void)output->kept->Close();
  if (keep && !whole) Reserve(*output->kept_dir, output->kept_name, *run.written, false);
}

}  // namespace kestra
