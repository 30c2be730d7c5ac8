// The classic command line read into a request: what the user asked for, as
// a value, before anything on the disk is looked at.
#pragma once

#include <string_view>
#include <vector>

#include "text/short_string.h"

namespace kestra {

// The image argument cut into its parts (backslashes between directories).
struct ImagePattern {
  ShortString drive;      // "C:" or empty
  ShortString directory;  // with its trailing backslash, or empty
  ShortString name;       // may hold * and ?; empty means every name
  ShortString extension;  // with its dot; empty means .IMG
};

struct Request {
  enum class Kind {
    kHelp,           // no argument, an empty first one, /H, /h or /?
    kWrongFilename,  // the image name in quotes is empty
    kRun,
  };
  Kind kind = Kind::kHelp;
  ImagePattern image;
  ShortString destination;  // as given; empty when none was
  // Every switch argument joined, upper case ("/S/L").
  ShortString switches;
  // The second argument when it was read as switches though it looks like a
  // path ("/tmp/out", "out/sub"); empty otherwise.
  ShortString path_read_as_switches;

  // A switch is on when its two-character text ("/S", "/L", "/D", "/C")
  // occurs anywhere in the switch text, so "/LIST" counts as /L and "/SL"
  // only as /S.
  bool SwitchOn(std::string_view two_chars) const { return switches.Contains(two_chars); }
};

// arguments are the command-line arguments after the program name, in
// program text. The second argument is the destination, unless it holds a
// "/": then it is switch text. A quoted image name may hold blanks; the
// first quoted text after it is the destination.
Request ParseCommandLine(const std::vector<ShortString>& arguments);

// True when one of the words before, between or after the slashes of
// argument begins with no switch letter (S, L, D, C, H or ?, either case).
bool LooksLikePath(const ShortString& argument);

}  // namespace kestra
