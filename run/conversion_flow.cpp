#include "run/conversion_flow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "formats/boot_params.h"
#include "host/file_handles.h"
#include "run/host_source.h"
#include "run/plain_image.h"
#include "text/string_helpers.h"
#include "write/host_dir.h"
#include "write/host_name.h"
#include "write/temp_files.h"

namespace kestra {

namespace {

// The plain image being written: with /C NAME.IMA in the start directory
// (the process's own, which never changes), otherwise a temporary file that
// goes again at the end.
struct Output {
  FileHandle handle = 0;
  std::string temporary_path;  // empty for a kept NAME.IMA
  std::string kept_name;       // NAME.IMA, or NAME~2.IMA where this run wrote NAME.IMA
  std::string wanted_name;     // NAME.IMA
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

// NAME.IMA in the directory held open, an old one of that name (in any
// letter case) written over. A link there is not followed; the image itself
// is never emptied.
Result<FileHandle> CreateKept(HostDir& dir, const std::string& output_name, FileHandle image) {
  const std::optional<FoundEntry> old = dir.FindExisting(output_name);
  const std::string host_name = old && !old->directory ? old->name : output_name;
  const int fd =
      openat(dir.Fd(), host_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return LastFailure();
  struct stat made {};
  struct stat read_from {};
  if (fstat(fd, &made) == 0 && fstat(image, &read_from) == 0 && made.st_dev == read_from.st_dev &&
      made.st_ino == read_from.st_ino) {
    close(fd);
    return Failure{EBUSY};
  }
  if (ftruncate(fd, 0) != 0) {
    const Failure failure = LastFailure();
    close(fd);
    return failure;
  }
  return static_cast<FileHandle>(fd);
}

// Opens the output. An old NAME.IMA is replaced, unless it is the image
// itself: DISK.IMA converted in its own directory would be emptied before it
// was read.
Result<Output> CreateOutput(const FoundFile& found, bool keep, const std::string& wanted,
                            bool own_file) {
  const BatchRun& run = found.run;
  const FileHandle image = found.handle;
  WrittenFiles& written = *run.written;
  if (!keep) {
    const Result<TempFile> temp = CreateTempFile(run.temp_directory);
    if (!temp) return temp.failure();
    return Output{temp->handle, temp->path, std::string(), std::string()};
  }
  // NAME.IMA is named after those the images before this one wrote; once it
  // is made, an image of its own file names nothing more there.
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
  const std::string output_name = UnwrittenName(*here, wanted, written);
  const Result<FileHandle> created = CreateKept(*here, output_name, image);
  if (!created) return created.failure();
  if (const auto made = here->FindExisting(output_name)) Record(*here, *made, written);
  return Output{*created, std::string(), output_name, wanted};
}

// A second NAME.IMA of this run: the same bytes leave the one file, other
// bytes stay beside it, said in yellow.
void SettleKeptOutput(const FoundFile& found, const Output& output) {
  if (output.kept_name == output.wanted_name) return;
  const BatchRun& run = found.run;
  // The NAME.IMA compared with is whole once the images before this one are.
  found.turn.AwaitEveryImageBefore();
  Result<HostDir> here = KeptOutputDir(run);
  if (here && here->SameFileContents(output.kept_name, output.wanted_name)) {
    (void)unlinkat(here->Fd(), output.kept_name.c_str(), 0);
    return;
  }
  found.reporter.KeptBeside(output.kept_name, output.wanted_name);
  if (run.plan.warnings_on_stderr) {
    found.outcome.Warn(
        KeptOutputPath(run, output.kept_name),
        "kept beside " + output.wanted_name + ", which this run wrote with other bytes");
  }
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
                              {}});
    return;
  }
  found.reporter.ConversionEnded(kind.conversion, false);
  found.outcome.Fail(path, reason);
  found.reporter.ImageDone({path, {}, "failed", {}, {}, {}});
}

}  // namespace

void ConvertImage(const FoundFile& found, const ConversionFound& kind) {
  const BatchRun& run = found.run;
  RunOutcome& outcome = found.outcome;
  const ImageName& image_name = found.name;
  const Conversion conversion = kind.conversion;
  const bool keep = run.plan.keep_conversions;
  Reporter& reporter = found.reporter;
  reporter.ConversionBegun(conversion);
  std::string base, extension;
  SplitExtension(image_name.leaf, base, extension);
  // Without an output nothing is converted; the failure line takes the
  // waiting line's place, as after a conversion that failed.
  const Result<Output> output =
      CreateOutput(found, keep, base + ".IMA", image_name.archive_depth == 0);
  if (!output && output.error() == EBUSY && run.plan.plain_images_kept) {
    LeaveOwnTarget(found, kind, KeptOutputPath(run, SpellingThere(run, base + ".IMA")));
    return;
  }
  if (!output) {
    reporter.ConversionEnded(conversion, false);
    outcome.Fail(keep ? KeptOutputPath(run, SpellingThere(run, base + ".IMA")) : run.temp_directory,
                 std::strerror(output.error()));
    reporter.ImageDone({image_name.HostPath(), {}, "failed", {}, {}, {}});
    return;
  }
  HostFileSource source(found.handle);
  HostFileSink destination(output->handle);
  // The converter opens the bar when it starts (one given up before that
  // draws none); the bar goes, and the outcome takes the waiting line.
  const std::unique_ptr<ShownBar> bar = reporter.OpenBar();
  NoProgress no_bar;
  const bool converted_whole =
      kind.convert(source, destination, run.plan.quiet ? static_cast<Progress&>(no_bar) : *bar);
  bar->Close();
  HostFileSource converted(output->handle);
  const std::optional<BootParamBlock> plain =
      converted_whole ? IsUncompressedImg(converted) : std::nullopt;
  reporter.ConversionEnded(conversion, plain.has_value());
  if (!plain) {
    outcome.Fail(image_name.HostPath(), converted_whole
                                            ? "converted image is no plain image"
                                            : "image could not be read or converted whole");
    reporter.ImageDone({image_name.HostPath(), {}, "failed", {}, {}, {}});
  }
  if (plain && keep) {
    const Result<std::uint64_t> size = converted.Size();
    reporter.ImageDone({image_name.HostPath(),
                        {},
                        "converted",
                        KeptOutputPath(run, output->kept_name),
                        size ? std::optional<std::uint64_t>(*size) : std::nullopt,
                        {}});
  }
  if (plain && !keep) ActOnPlainImage(found, output->handle, *plain);
  if (keep) {
    (void)close(output->handle);
  } else {
    (void)RemoveTempFile(TempFile{output->temporary_path, output->handle});
  }
  if (keep) SettleKeptOutput(found, *output);
}

}  // namespace kestra
