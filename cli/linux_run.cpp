#include "cli/linux_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "archive/archive_reader.h"
#include "cli/include_patterns.h"
#include "cli/linux_command_line.h"
#include "console/console.h"
#include "console/console_factory.h"
#include "console/stream_console.h"
#include "host/codepage.h"
#include "host/descriptor_table.h"
#include "host/file_handles.h"
#include "host/standard_streams.h"
#include "report/classic_paths.h"
#include "report/json_reporter.h"
#include "report/linux_console_reporter.h"
#include "run/batch_run.h"
#include "run/image_gate.h"
#include "run/image_jobs.h"
#include "run/image_scan.h"
#include "run/run_outcome.h"
#include "write/host_dir.h"
#include "write/temp_files.h"

namespace kestra {

namespace {

void UsageError(const std::string& error) {
  std::fprintf(stderr, "kestra: %s\nTry 'kestra --help' for more information.\n", error.c_str());
}

// An IMAGE that could not be handled, for standard error at the end; an
// empty one is named as the shell would quote it.
void ImageError(RunOutcome& outcome, const std::string& image, const std::string& what) {
  outcome.Fail(image.empty() ? std::string("''") : image, what);
}

void WriteLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  if (std::fflush(stdout) != 0) NoteStandardOutputFailure(errno);
}

// path with "." components and repeated or trailing "/" left out; absolute,
// the current directory before a relative one. Nothing is resolved: it is
// shown as the user named it.
std::string AbsoluteShownPath(const std::string& path) {
  std::string joined;
  if (path.empty() || path[0] != '/') {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    joined = error ? std::string(".") : current.string();
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (joined != "/") joined += "/";
    joined += component;
  }
  return joined.empty() ? std::string("/") : joined;
}

bool HasWildcard(const std::string& text) {
  return text.find_first_of("*?") != std::string::npos;
}

// An IMAGE cut at its last "/": the directory as given (with its "/") and
// the name after it.
struct ImageArgument {
  std::string directory;  // "disks/", "/" or empty for the current one
  std::string name;
};

ImageArgument SplitImage(const std::string& image) {
  const std::size_t slash = image.rfind('/');
  if (slash == std::string::npos) return {"", image};
  return {image.substr(0, slash + 1), image.substr(slash + 1)};
}

// The images in directory that match pattern (with -r below it as well);
// a directory IMAGE passes over its files that are not images.
bool ScanArgument(const BatchRun& base, RunOutcome& outcome, const std::string& argument,
                  const std::string& directory, const std::string& pattern, bool pass_over) {
  const Result<HostDir> dir = HostDir::OpenHostPath(directory.empty() ? "." : directory);
  if (!dir) {
    ImageError(outcome, argument, std::strerror(dir.error()));
    return false;
  }
  BatchRun run = base;
  run.image_pattern = pattern;
  run.pass_over_non_images = pass_over;
  if (run.plan.folder_per_image && run.plan.subdirectories == Plan::Subdirectories::kEvery) {
    run.tree_root = directory;
  }
  const int found = ScanImages(run, outcome, *dir, directory, true);
  if (found == 0 && !pass_over) {
    ImageError(outcome, argument, "no file matches");
    return false;
  }
  return true;
}

// One image read from a stream (standard input, a named pipe, a process
// substitution's /dev/fd/N) into a temporary file, and handled from there.
// Standard input is shown as "-" and named "stdin" where a name is made
// from it (-d, -c); a pipe by its path and its own name. A FIFO is opened
// without waiting for its writer. At most the total an archive may unpack
// is copied: no image is larger, and an endless stream must not fill TMP.
bool HandleStream(const BatchRun& base, RunOutcome& outcome, int input, const std::string& shown,
                  const std::string& dir_path, const std::string& name) {
  Result<TempFile> temp = CreateTempFile(base.temp_directory);
  if (!temp) {
    ImageError(outcome, shown,
               std::string("cannot make a temporary file: ") + std::strerror(temp.error()));
    return false;
  }
  const std::uint64_t bound = ArchiveLimits{}.total_bytes;
  std::uint64_t total = 0;
  bool copied = true;
  char buffer[65536];
  for (;;) {
    // A FIFO opened without waiting reads as empty until a writer comes:
    // poll waits for one (or for the data) only now that it is read.
    pollfd ready{input, POLLIN, 0};
    if (poll(&ready, 1, -1) < 0) {
      if (errno == EINTR) continue;
      copied = false;
      break;
    }
    const ssize_t got = read(input, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      copied = false;
      break;
    }
    total += static_cast<std::uint64_t>(got);
    if (total > bound) {
      errno = EFBIG;
      copied = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(temp->handle, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        copied = false;
        break;
      }
      done += put;
    }
    if (!copied) break;
  }
  if (copied) {
    BatchRun run = base;
    run.pass_over_non_images = false;
    HandleImageFile(run, outcome, temp->handle, dir_path, name);
  } else if (total > bound) {
    ImageError(outcome, shown, "more than 1 GB: no image is that large");
  } else {
    ImageError(outcome, shown, std::string("cannot read it: ") + std::strerror(errno));
  }
  (void)RemoveTempFile(*temp);
  return copied;
}

// One IMAGE, in whichever of its forms; false when it could not be read.
bool HandleArgument(const BatchRun& run, RunOutcome& outcome, const std::string& argument) {
  if (argument == "-") return HandleStream(run, outcome, STDIN_FILENO, "-", "", "stdin");
  const ImageArgument parts = SplitImage(argument);
  if (HasWildcard(parts.name))
    return ScanArgument(run, outcome, argument, parts.directory, parts.name, false);
  // An image before this one may be making what the argument names.
  run.gate->BeforeNamedEntry(parts.directory, parts.name);
  struct stat st {};
  if (stat(argument.c_str(), &st) != 0) {
    ImageError(outcome, argument, std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    const std::string directory = argument.back() == '/' ? argument : argument + "/";
    return ScanArgument(run, outcome, argument, directory, "*", true);
  }
  // A named pipe (a process substitution's /dev/fd/N too) is read as
  // standard input is: once, into a file of its own.
  const bool stream = S_ISFIFO(st.st_mode);
  // With -r a file's name is looked for below its directory too.
  if (!stream && run.plan.subdirectories == Plan::Subdirectories::kEvery)
    return ScanArgument(run, outcome, argument, parts.directory, parts.name, false);
  // A FIFO is opened without waiting for its writer.
  const int fd = open(argument.c_str(), O_RDONLY | O_CLOEXEC | (stream ? O_NONBLOCK : 0));
  if (fd < 0) {
    const int error = errno;
    run.reporter->CannotOpen(FileImageName(parts.directory, parts.name));
    ImageError(outcome, argument, std::strerror(error));
    return false;
  }
  bool handled = true;
  if (stream) {
    handled = HandleStream(run, outcome, fd, argument, parts.directory, parts.name);
  } else {
    HandleImageFile(run, outcome, static_cast<FileHandle>(fd), parts.directory, parts.name);
  }
  close(fd);
  return handled;
}

// The options as the run's plan. --test writes nothing: no .IMA and no
// directory per image.
Plan PlanOf(const LinuxRequest& request) {
  Plan plan;
  if (request.list) plan.walk = Plan::Walk::kList;
  if (request.test) plan.walk = Plan::Walk::kTest;
  plan.folder_per_image = request.dir_per_image && !request.test;
  plan.keep_conversions = request.convert && !request.test;
  plan.plain_images_kept = true;
  if (request.recursive) plan.subdirectories = Plan::Subdirectories::kEvery;
  plan.quiet = request.quiet;
  plan.non_images_fail = true;
  plan.replaces_read_only = true;
  plan.summary_line = true;
  plan.lists_deleted = request.deleted;
  plan.undeletes = request.undelete;
  plan.warnings_on_stderr = true;
  plan.archives_hold_images = true;
  return plan;
}

// The workers -j asks for, where they apply: images that each go into a
// place of their own (-d), or write nothing (-l, -t) or only their .IMA
// (-c). One tree for every image is made one image after another.
int Workers(const LinuxRequest& request) {
  if (!request.list && !request.test && !request.dir_per_image && !request.convert) return 1;
  if (request.jobs != 0) return std::min(request.jobs, ImageJobs::kMaxWorkers);
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(cores, 1L, static_cast<long>(ImageJobs::kMaxWorkers)));
}

using FilePointer = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// nowhere is kept open for the console's life.
std::unique_ptr<Console> MakeConsole(const LinuxRequest& request, FilePointer& nowhere) {
  // With --json nothing is drawn: standard output is the JSON's, and the
  // console only keeps a stray write away from it.
  if (request.json) {
    nowhere.reset(std::fopen("/dev/null", "w"));
    if (nowhere) return std::make_unique<StreamConsole>(nowhere.get());
  }
  ConsoleChoice choice;
  if (request.color == ColorChoice::kAlways) choice.colors = true;
  if (request.color == ColorChoice::kNever) choice.colors = false;
  choice.linux_console = true;
  return MakeStdoutConsole(choice);
}

// How the 8.3 names' code page is found: the option's, else the
// environment's, else each disk's own, chosen from its names and the locale
// (code_page is then the locale's). Nothing, after its line, for a code page
// iconv does not know.
struct CodePageRule {
  CodePage code_page;
  bool choose = false;
};

std::optional<CodePageRule> CodePageRuleOf(const LinuxRequest& request) {
  const char* name =
      request.codepage.empty() ? std::getenv(kCodePageVariable) : request.codepage.c_str();
  const bool choose = name == nullptr || *name == '\0';
  const Result<CodePage> code_page = CodePageNamed(name);
  if (!code_page) {
    UsageError(std::string("unknown code page '") + name + "'" +
               (request.codepage.empty() ? std::string(" in ") + kCodePageVariable : ""));
    return std::nullopt;
  }
  return CodePageRule{choose ? LocaleCodePageOfEnvironment() : *code_page, choose};
}

// Every IMAGE in turn, by the workers -j asks for or one after another.
void HandleImages(const LinuxRequest& request, BatchRun& run, RunOutcome& outcome,
                  Reporter& reporter) {
  const int workers = Workers(request);
  if (workers > 1) {
    ImageJobs jobs(run, workers);
    run.gate = &jobs;
    jobs.Run(
        [&run, &request](RunOutcome& scan_outcome, Reporter& scan_reporter) {
          BatchRun scan = run;
          scan.reporter = &scan_reporter;
          for (const std::string& image : request.images) {
            if (scan.Stopped()) break;
            (void)HandleArgument(scan, scan_outcome, image);
          }
        },
        outcome, reporter);
    run.gate = nullptr;
    return;
  }
  HandleAtOnce at_once;
  run.gate = &at_once;
  for (const std::string& image : request.images) {
    if (run.Stopped()) break;
    (void)HandleArgument(run, outcome, image);
  }
  run.gate = nullptr;
}

int Run(const LinuxRequest& request) {
  const std::optional<CodePageRule> code_pages = CodePageRuleOf(request);
  if (!code_pages) return kExitUsage;
  // A listing or a test writes nothing, so no destination is made for it.
  const bool writes = !request.list && !request.test;
  const std::string output = request.output.empty() || !writes ? std::string(".") : request.output;
  const Result<HostDir> destination = HostDir::MakeHostPath(output);
  if (!destination) {
    WriteFailureLines({{output, std::strerror(destination.error())}});
    return kExitFailure;
  }
  // A destination nothing can be written into is said once, not once for
  // every entry of every image.
  if (writes && faccessat(destination->Fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    WriteFailureLines({{output, std::strerror(errno)}});
    return kExitFailure;
  }
  // Before the console's thread, if it has one, and the workers start.
  if (const int workers = Workers(request); workers > 1) {
    ReserveDescriptors(ImageJobs::DescriptorsCommonlyHeld(workers));
  }
  FilePointer nowhere(nullptr, std::fclose);
  std::unique_ptr<Console> console = MakeConsole(request, nowhere);
  InstallConsole(console.get());

  RunOutcome outcome;
  WrittenFiles written;
  BatchRun run;
  run.code_page = code_pages->code_page;
  run.choose_code_page = code_pages->choose;
  run.written = &written;
  run.plan = PlanOf(request);
  run.destination = AbsoluteShownPath(output);
  run.destination_dir = &*destination;
  run.kept_dir = &*destination;
  run.kept_dir_path = run.destination;
  run.reported_paths = HostPaths::kAsGiven;
  run.names = &kHostNames;
  run.temp_directory = TempDirectory();
  const IncludePatterns filter(request.includes);
  if (!request.includes.empty()) run.filter = &filter;
  std::atomic<bool> stopped{false};
  run.stopped = &stopped;
  std::unique_ptr<Reporter> reporter;
  if (request.json) {
    reporter = std::make_unique<JsonReporter>(std::cout);
  } else {
    reporter = std::make_unique<LinuxConsoleReporter>(
        LinuxLineChoice{request.quiet, request.verbose, request.list}, stopped);
  }
  run.reporter = reporter.get();

  HandleImages(request, run, outcome, *reporter);
  // Directories without an image say nothing on the way; the run says it,
  // of each IMAGE.
  if (!outcome.AnyImage() && !outcome.AnyFailure()) {
    for (const std::string& image : request.images) ImageError(outcome, image, "no image found");
  }
  TextColor(kLightGray);
  NormVideo();
  std::cout.flush();
  // Standard error after the last console line, as in the classic run.
  console.reset();
  WriteFailureLines(outcome.Failures());
  return outcome.ExitStatus();
}

}  // namespace

const std::vector<std::string>& LinuxVersionLines() {
  static const std::vector<std::string> lines = {
      "kestra 1.82 (Linux edition 2026)",
      "Copyright (C) 2026 the kestra developers",
      "Reads plain, compressed IMG and DDI floppy images; names in GBK and long names.",
      "Bug reports and questions: kestra-dev@example.org",
  };
  return lines;
}

int RunLinuxCommandLine(const std::vector<std::string>& arguments) {
  const LinuxCommandLine line = ParseLinuxCommandLine(arguments);
  switch (line.kind) {
    case LinuxCommandLine::Kind::kUsageError:
      UsageError(line.error);
      return kExitUsage;
    case LinuxCommandLine::Kind::kHelp:
      WriteLines(LinuxHelpLines());
      return kExitSuccess;
    case LinuxCommandLine::Kind::kVersion:
      WriteLines(LinuxVersionLines());
      return kExitSuccess;
    case LinuxCommandLine::Kind::kRun:
      break;
  }
  return Run(line.request);
}

}  // namespace kestra
