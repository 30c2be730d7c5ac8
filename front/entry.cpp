/*
 * Runs the classic command line from the first screen clear to the return value. RunKestra notes
 * the start drive and directory, prints the banner and parses the arguments, then either shows the
 * help or copies the request into the shared run settings, moves to the image's drive and
 * directory and starts the scan. The destination has to be resolved before that move, and the
 * start directory is restored after it. The banner and contact lines are built by padding text to
 * fixed columns.
 */
#include "front/entry.h"

#include <string>

#include "console/console.h"
#include "dosfile/directories.h"
#include "dosfile/flags.h"
#include "front/batch_driver.h"
#include "front/command_line.h"
#include "front/run_settings.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

constexpr std::size_t kBannerWidth = 77;

// text padded with blanks on the right to the given column count.
ShortString PadRight(const ShortString& text, std::size_t width) {
  // Also keeps the unsigned subtraction below from wrapping when text is wider than width.
  if (text.size() >= width) return text;
  return text + RepeatStr(" ", width - text.size());
}

// text placed so that its first character stands in the given 1-based column.
ShortString AtColumn(const ShortString& line, std::size_t column, const ShortString& text) {
  // A line already longer than column - 1 is not cut; text then follows it directly. Column 36 on
  // an empty line puts 35 blanks in front. column must be at least 1.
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

const char* const kNoLongNameLines[] = {
    "  You can use long filename under Windows9x/Me/2000/XP/.NET or DOS with LFNAPI",
    "support, but now you can't, because there's no LFNAPI support under pure DOS,",
    "but you can use short filename instead.",
};

void WriteContactLine() {
  TextColor(kLightGray);
  WriteLine(ContactLine().view());
}

void RestoreStartDirectory() {
  // Relies on RunKestra having set StartDrive and StartDir first.
  DosfSelectDrive(StartDrive);
  DosfChDir(StartDir);
}

// An error end: the message in light red, the contact line, and (from the
// destination check on) the way back to the start directory.
void EndWithError(const char* message, bool restore) {
  TextColor(kLightRed);
  WriteLine(message);
  TextColor(kLightGray);
  WriteContactLine();
  if (restore) RestoreStartDirectory();
}

void WriteBanner() {
  TextColor(kLightGreen);
  WriteLine(BannerTitleLine().view());
  WriteLine(BannerAttributionLine().view());
  WriteLine(BannerVersionLine().view());
}

void WriteHelp() {
  TextColor(kYellow);
  for (const char* line : kHelpLines) WriteLine(line);
  if (!LfnAvailable) {
    TextColor(kLightRed);
    for (const char* line : kNoLongNameLines) WriteLine(line);
  }
}

ShortString CurrentDirText() {
  ShortString dir;  // stays empty when the read fails
  DosfGetCurDir(0, dir);
  return dir;
}

}  // namespace

ShortString BannerTitleLine() {
  return PadRight(AtColumn("", 36, "KESTRA"), kBannerWidth);
}

ShortString BannerAttributionLine() {
  return PadRight(AtColumn("", 28, "Copyright (C) 2026 the kestra developers"), kBannerWidth);
}

ShortString BannerVersionLine() {
  // 12 characters padded to 27 plus 31 more make 58; padded to 65, the last 12 end at column 77,
  // so kBannerWidth is met without a PadRight.
  const ShortString line = AtColumn("Kestra v1.82", 28, "Linux edition 2026, kestra team");
  return AtColumn(line, 66, "Dec 23, 2026");
}

ShortString ContactLine() {
  const ShortString contact = "Bug reports and questions: kestra-dev@example.org";
  // Right-aligned: 77 - 49 = 28 blanks. A contact text longer than kBannerWidth would wrap this
  // unsigned difference.
  return RepeatStr(" ", kBannerWidth - contact.size()) + contact;
}

int RunKestra(const std::vector<ShortString>& arguments) {
  ClearScreen();
  WriteLine();

  // Taken before anything changes the drive or directory. If the current directory cannot be read,
  // StartDir is just the drive's root, such as "C:\".
  StartDrive = DosfCurrentDrive();
  StartDir = ShortString(std::string(1, StartDrive) + ":\\") + CurrentDirText();

  WriteBanner();
  const Request request = ParseCommandLine(arguments);
  if (request.kind == Request::Kind::kHelp) {
    WriteHelp();
  } else {
    if (request.kind == Request::Kind::kWrongFilename) {
      // No drive or directory has been changed yet, so nothing is restored. The return value is 0
      // here as at every other end.
      EndWithError("Wrong filename! Check it!", false);
      return 0;
    }
    Switches = request.switches;
    DestPath = request.destination;
    if (DestPath.empty()) DestPath = ".";
    // "OUT" becomes "C:OUT" when the run starts on C, and a missing path, already turned into ".",
    // becomes "C:.".
    if (!DestPath.Contains(":"))
      DestPath = ShortString(std::string(1, StartDrive) + ":") + DestPath;
    DosfMkDir(DestPath);
    // Has to come before the drive and directory change below, or a relative destination would be
    // taken from the image's directory.
    DosfFullPath(DestPath, DestPath);
    if (!DosfOk()) {
      EndWithError("Wrong Path! Check it!", true);
      return 0;
    }

    ImageDrive = request.image.drive;
    ImageDir = request.image.directory;
    ImageName = request.image.name;
    ImageExt = request.image.extension;
    if (!ImageDrive.empty()) DosfSelectDrive(ImageDrive[0]);
    // A drive that could not be selected leaves the run on the current one, and
    // every path shown and entered later says so.
    if (ImageDrive.empty() || UpperCaseAscii(LeftStr(ImageDrive, 1))[0] != DosfCurrentDrive()) {
      ImageDrive = ShortString(std::string(1, DosfCurrentDrive()) + ":");
    }

    if (!ImageDir.empty()) {
      DosfChDir(ImageDir);
      if (!DosfOk()) {
        // The drive may already have been switched above, so this end has to restore.
        EndWithError("Wrong filename! Check it!", true);
        return 0;
      }
    }
    // No name and no extension give "*.IMG"; "DISK" alone gives "DISK.IMG".
    if (ImageName.empty()) ImageName = "*";
    if (ImageExt.empty()) ImageExt = ".IMG";

    ScanImages();
  }

  TextColor(kLightGray);
  NormVideo();
  WriteContactLine();
  RestoreStartDirectory();
  return 0;
}

}  // namespace kestra
