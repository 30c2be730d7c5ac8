#include "cli/entry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cli/command_line.h"
#include "cli/linux_command_line.h"
#include "cli/linux_run.h"
#include "console/console.h"
#include "console/console_factory.h"
#include "host/codepage.h"
#include "report/classic_paths.h"
#include "report/console_reporter.h"
#include "run/batch_run.h"
#include "run/image_gate.h"
#include "run/image_scan.h"
#include "run/run_outcome.h"
#include "text/string_helpers.h"
#include "write/host_dir.h"

namespace kestra {

namespace {

constexpr std::size_t kBannerWidth = 77;

// text padded with blanks on the right to the given column count.
ShortString PadRight(const ShortString& text, std::size_t width) {
  if (text.size() >= width) return text;
  return text + RepeatStr(" ", width - text.size());
}

// text placed so that its first character stands in the given 1-based column.
ShortString AtColumn(const ShortString& line, std::size_t column, const ShortString& text) {
  return PadRight(line, column - 1) + text;
}

const char* const kHelpLines[] = {
    "Usage: KESTRA filename[.IMG] [path] [/S] [/L] [/D] [/H|/?]",
    " -or-  KESTRA filename[.IMG] /C",
    "  filename: IMG file name, you can use wildcards.",
    "      path: Extract files to this path. default path is current path.",
    "        /S: Search sub directory.",
    "        /L: List files instead Extract files.",
    "        /D: the Directory extracted files to is named by the IMG filename.",
    "        /C: Convert compressed IMG and DDI to uncompressed IMG file.",
    "  /H or /?: Show this Help.",
};

void WriteContactLine() {
  TextColor(kLightGray);
  WriteLine(ContactLine().view());
}

// An error end: the message in light red, then the contact line.
void EndWithError(const char* message) {
  TextColor(kLightRed);
  WriteLine(message);
  TextColor(kLightGray);
  WriteContactLine();
}

void WriteBanner() {
  TextColor(kLightGreen);
  WriteLine(BannerTitleLine().view());
  WriteLine(BannerAttributionLine().view());
  WriteLine(BannerVersionLine().view());
}

// A path where switches stand is still switch text, but the user is told.
void WritePathHint(const Request& request) {
  if (request.path_read_as_switches.empty()) return;
  TextColor(kYellow);
  // The classic console's own text: the argument as the shell gave it.
  WriteLine(GbkToHost(("\"" + request.path_read_as_switches +
                       "\" was read as switches; a Linux path goes after -o PATH.")
                          .view()));
}

void WriteHelp() {
  TextColor(kYellow);
  for (const char* line : kHelpLines) WriteLine(line);
}

}  // namespace

ShortString BannerTitleLine() {
  return PadRight(AtColumn("", 36, "KESTRA"), kBannerWidth);
}

ShortString BannerAttributionLine() {
  return PadRight(AtColumn("", 28, "Copyright (C) 2026 the kestra developers"), kBannerWidth);
}

ShortString BannerVersionLine() {
  const ShortString line = AtColumn("Kestra v1.82", 28, "Linux edition 2026, kestra team");
  return AtColumn(line, 66, "Dec 23, 2026");
}

ShortString ContactLine() {
  const ShortString contact = "Bug reports and questions: kestra-dev@example.org";
  return RepeatStr(" ", kBannerWidth - contact.size()) + contact;
}

namespace {

// The classic switches as the run's plan: a switch is on where its text
// stands anywhere in the switch text ("/LIST" is /L, "/SL" only /S).
Plan PlanOf(const Request& request) {
  Plan plan;
  if (request.SwitchOn("/L")) plan.walk = Plan::Walk::kList;
  plan.keep_conversions = request.SwitchOn("/C");
  plan.folder_per_image = request.SwitchOn("/D");
  if (request.SwitchOn("/S")) plan.subdirectories = Plan::Subdirectories::kMatching;
  plan.fails_when_nothing_matches = true;
  return plan;
}

// The destination, made when missing (one level) and given in full; the
// image directory held open. Either failing ends the run with its line.
struct CheckedRun {
  BatchRun run;
  std::optional<HostDir> image_dir;
  // Held open for the run; BatchRun points at them once they stand still.
  std::optional<HostDir> destination_dir;
  std::optional<HostDir> start_dir;
  std::string image_drive;  // shown before image paths, as the command line gave it
  const char* error = nullptr;
  ShortString failed_path;  // what could not be used, as given
  std::string reason;
};

// The refusal of what the command line names.
void Refuse(CheckedRun& checked, const char* line, const ShortString& path, int error) {
  checked.error = line;
  checked.failed_path = path;
  checked.reason = std::strerror(error);
}

CheckedRun CheckRequest(const Request& request, bool destination_too_long) {
  CheckedRun checked;
  // A cut destination would name another directory.
  if (destination_too_long && !request.destination.empty()) {
    Refuse(checked, "Wrong Path! Check it!", request.destination, ENAMETOOLONG);
    return checked;
  }
  BatchRun& run = checked.run;
  run.plan = PlanOf(request);

  ShortString destination = request.destination.empty() ? ShortString(".") : request.destination;
  if (!destination.Contains(":")) {
    destination = ShortString(std::string(1, kClassicDrive) + ":") + destination;
  }
  (void)MakeClassicDirectory(destination);  // an existing one is fine
  const Result<ShortString> full = ClassicFullPath(destination);
  if (!full) {
    Refuse(checked, "Wrong Path! Check it!", destination, full.error());
    return checked;
  }
  // The destination as the host names it, held open; one that cannot be
  // opened fails each image that would be extracted into it.
  run.destination = HostPathOfDos(full->view());
  if (Result<HostDir> opened = OpenClassicDirectory(*full)) {
    if (const Result<std::string> resolved = opened->ResolvedPath()) run.destination = *resolved;
    checked.destination_dir.emplace(std::move(*opened));
  } else {
    run.destination_error = opened.error();
  }
  // /C's .IMA files go into the start directory.
  if (Result<HostDir> start = HostDir::OpenHostPath(".")) {
    run.kept_dir_path = start->ResolvedPath().value_or(".");
    checked.start_dir.emplace(std::move(*start));
  }

  // Only C: exists; an image on any other drive is looked for on C:, and
  // every path shown later says so.
  const ImagePattern& image = request.image;
  checked.image_drive = image.drive.str();
  if (image.drive.empty() || UpperCaseAscii(LeftStr(image.drive, 1))[0] != kClassicDrive) {
    checked.image_drive = std::string(1, kClassicDrive) + ":";
  }
  Result<HostDir> dir =
      OpenClassicDirectory(image.directory.empty() ? ShortString(".") : image.directory);
  if (!dir) {
    ShortString given = image.directory;
    if (given.size() > 1 && given.view().back() == '\\') given.Truncate(given.size() - 1);
    Refuse(checked, "Wrong filename! Check it!", given, dir.error());
    return checked;
  }
  checked.image_dir.emplace(std::move(*dir));
  run.image_pattern = GbkToHost((image.name.empty() ? ShortString("*") : image.name).view()) +
                      GbkToHost(image.extension.empty() ? ".IMG" : image.extension.view());
  return checked;
}

// The disks' code page as the environment names it; an unknown one ends the
// run with its line before any image is read.
Result<CodePage> CheckCodePage() {
  const char* name = std::getenv(kCodePageVariable);
  Result<CodePage> code_page = CodePageNamed(name);
  if (!code_page) {
    const std::string line =
        std::string("Unknown code page ") + name + " in " + kCodePageVariable + "! Check it!";
    EndWithError(line.c_str());
  }
  return code_page;
}

// The run up to its last console line; what happened goes to outcome.
void Run(const std::vector<ShortString>& arguments, bool destination_too_long,
         RunOutcome& outcome) {
  ClearScreen();
  WriteLine();
  WriteBanner();
  const Request request = ParseCommandLine(arguments);
  WritePathHint(request);
  const Result<CodePage> code_page = CheckCodePage();
  if (!code_page) {
    outcome.UsageFailed(kCodePageVariable, "unknown code page");
    return;
  }
  if (request.kind == Request::Kind::kHelp) {
    WriteHelp();
    outcome.ImageFound();  // help is a success
  } else if (request.kind == Request::Kind::kWrongFilename) {
    EndWithError("Wrong filename! Check it!");
    outcome.UsageFailed(std::string(), "empty image name");
    return;
  } else {
    CheckedRun checked = CheckRequest(request, destination_too_long);
    if (checked.error != nullptr) {
      EndWithError(checked.error);
      outcome.UsageFailed(GbkToHost(checked.failed_path.view()), checked.reason);
      return;
    }
    if (checked.destination_dir) checked.run.destination_dir = &*checked.destination_dir;
    if (checked.start_dir) checked.run.kept_dir = &*checked.start_dir;
    checked.run.code_page = *code_page;
    checked.run.names = &kClassicSearch;
    checked.run.temp_directory = ClassicTempDirectory();
    WrittenFiles written;
    checked.run.written = &written;
    ClassicConsoleReporter reporter(checked.image_drive);
    checked.run.reporter = &reporter;
    const HostDir& image_dir = *checked.image_dir;
    const std::string dir_path = ResolvedDirPath(image_dir);
    HandleAtOnce at_once;
    checked.run.gate = &at_once;
    ScanImages(checked.run, outcome, image_dir, dir_path, true);
    // Files that match but are no images fail only a run that found no image.
    if (!outcome.AnyImage() && outcome.Failures().empty()) {
      outcome.Fail(dir_path + checked.run.image_pattern, "no image among the files found");
    }
  }
  TextColor(kLightGray);
  NormVideo();
  WriteContactLine();
}

}  // namespace

int RunKestra(const std::vector<ShortString>& arguments, std::vector<FailureReport>* failures,
              bool destination_too_long) {
  RunOutcome outcome;
  Run(arguments, destination_too_long, outcome);
  if (failures != nullptr) {
    failures->insert(failures->end(), outcome.Failures().begin(), outcome.Failures().end());
  } else {
    WriteFailureLines(outcome.Failures());
  }
  return outcome.ExitStatus();
}

int RunKestraFromShell(const std::vector<std::string>& arguments) {
  if (UsesLinuxGrammar(arguments)) return StatusAfterStandardOutput(RunLinuxCommandLine(arguments));
  std::unique_ptr<Console> console = MakeStdoutConsole();
  InstallConsole(console.get());
  // The program works in code page 936; the shell hands over UTF-8.
  std::vector<ShortString> classic;
  bool destination_too_long = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string text = HostToGbk(arguments[i]);
    // The second argument is the destination unless it is switch text.
    if (i == 1 && text.size() > ShortString::kMaxLength && text.find('/') == std::string::npos) {
      destination_too_long = true;
    }
    classic.emplace_back(text);
  }
  std::vector<FailureReport> failures;
  const int status = RunKestra(classic, &failures, destination_too_long);
  // Standard error after the last console line, so that it never disturbs
  // what the console drew.
  console.reset();
  WriteFailureLines(failures);
  return StatusAfterStandardOutput(status);
}

}  // namespace kestra
