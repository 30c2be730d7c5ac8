// The program's run: banner, help, the command line into the run settings,
// destination and image directory checks, the batch run, and the way back to
// the directory the user started in.
#pragma once

#include <string>
#include <vector>

#include "run/run_outcome.h"
#include "text/short_string.h"

namespace kestra {

// arguments are the command-line arguments after the program name, already in
// code page 936. Writes to the active console and returns the exit status
// (kExitSuccess, kExitFailure, kExitUsage). The failures go to standard error after the
// last console line, or, given failures, are added there for the caller to
// write once the console is closed. destination_too_long: the destination
// argument did not fit a short string, and the run refuses it.
int RunKestra(const std::vector<ShortString>& arguments,
              std::vector<FailureReport>* failures = nullptr, bool destination_too_long = false);

// The program's arguments as the shell passed them (after the program name):
// the Linux command line when one of them begins with "-" (a lone "-" is no
// option), otherwise the classic one with its console, in code page 936.
int RunKestraFromShell(const std::vector<std::string>& arguments);

// The three banner lines and the contact line, each 77 characters.
ShortString BannerTitleLine();
ShortString BannerAttributionLine();
ShortString BannerVersionLine();
ShortString ContactLine();

}  // namespace kestra
