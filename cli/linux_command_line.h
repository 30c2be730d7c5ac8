// The Linux command line, beside the classic one: options that may stand
// anywhere (getopt_long), Linux paths, every IMAGE a file, a pattern, a
// directory or "-". Read into a value before anything on the disk is looked at.
#pragma once

#include <string>
#include <vector>

namespace kestra {

enum class ColorChoice { kAuto, kAlways, kNever };

struct LinuxRequest {
  bool list = false;           // -l: what /L does
  bool dir_per_image = false;  // -d: what /D does
  bool convert = false;        // -c: what /C does
  bool recursive = false;      // -r: every subdirectory below each IMAGE's directory
  bool test = false;           // -t: read everything, write nothing
  bool quiet = false;          // -q: only warnings and failures
  bool verbose = false;        // -v: a line for each file extracted or tested
  bool json = false;           // --json: JSON Lines instead of console lines
  bool deleted = false;        // --deleted: -l and -t list deleted entries too
  bool undelete = false;       // --undelete: an extraction writes deleted files too
  std::string output;          // -o: a Linux path; empty for the current directory
  std::string codepage;        // --codepage: the 8.3 names' code page; empty for the default
  ColorChoice color = ColorChoice::kAuto;
  int jobs = 1;                       // -j: images handled at once; 0 for one per core
  std::vector<std::string> includes;  // -i, in the order given
  std::vector<std::string> images;    // host bytes, as the shell passed them
};

struct LinuxCommandLine {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  LinuxRequest request;
  // For kUsageError: what is wrong with which argument, without the
  // program's name ("unknown option '--lsit'").
  std::string error;
};

// True when the arguments (after the program name, as the shell passed them)
// are in the Linux grammar: one of them begins with "-". A lone "-" (standard
// input) is no option.
bool UsesLinuxGrammar(const std::vector<std::string>& arguments);

LinuxCommandLine ParseLinuxCommandLine(const std::vector<std::string>& arguments);

// The help of the Linux grammar, one line per element.
const std::vector<std::string>& LinuxHelpLines();

}  // namespace kestra
