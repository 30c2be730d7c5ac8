/*
 * Turns the shell's arguments into one LinuxCommandLine value: a run, a call for help or the
 * version, or a usage error with its text. Each code from getopt_long goes to TakeSwitch first
 * and, when that declines it, to TakeValue; both write into the same LinuxRequest and Taken.
 * Checks on combinations wait until every option is read, so the order of options does not matter
 * to them. The position and the current value live in getopt's globals, so two parses must not run
 * at the same time.
 */
#include "cli/linux_command_line.h"

#include <getopt.h>

#include <optional>
#include <string_view>
#include <utility>

namespace kestra {

namespace {

// Values of the long options that have no short form.
enum LongOnly : int { kCodepage = 256, kColor, kJson, kDeleted, kUndelete };

// The leading colon makes getopt return ':' for a missing value instead of '?', which is how
// TakeValue tells the two complaints apart. A colon after a letter means that it needs a value.
constexpr char kShortOptions[] = ":ldcrtqvo:i:j:hV";

// The null flag pointers make getopt_long return the last column, so a long option and its letter
// reach the same case. GivenArgument searches this table too, and the row of zeros ends it for
// getopt_long.
const option kLongOptions[] = {
    {"list", no_argument, nullptr, 'l'},
    {"dir-per-image", no_argument, nullptr, 'd'},
    {"convert", no_argument, nullptr, 'c'},
    {"recursive", no_argument, nullptr, 'r'},
    {"test", no_argument, nullptr, 't'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"output", required_argument, nullptr, 'o'},
    {"include", required_argument, nullptr, 'i'},
    {"jobs", required_argument, nullptr, 'j'},
    {"codepage", required_argument, nullptr, kCodepage},
    {"color", required_argument, nullptr, kColor},
    {"json", no_argument, nullptr, kJson},
    {"deleted", no_argument, nullptr, kDeleted},
    {"undelete", no_argument, nullptr, kUndelete},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Starts from a fresh value, so nothing read before the error reaches the caller.
LinuxCommandLine UsageError(std::string error) {
  LinuxCommandLine line;
  line.kind = LinuxCommandLine::Kind::kUsageError;
  line.error = std::move(error);
  return line;
}

// The option getopt could not take, as the user wrote it: a long one from
// the argument (without any "=value"), a short one by its letter.
std::string OffendingOption(int short_option, const char* argument) {
  const std::string_view text = argument != nullptr ? argument : "";
  // Without a "=" find gives npos and substr keeps the whole text: "--lsit=3" and "--lsit" both
  // give "--lsit".
  if (text.starts_with("--")) return std::string(text.substr(0, text.find('=')));
  // Codes from 256 up belong to long-only options and are no characters; 0 means that getopt has
  // no letter to name.
  if (short_option > 0 && short_option < 128) {
    return std::string("-") + static_cast<char>(short_option);
  }
  return std::string(text);
}

// "--list=x" (or "--li=x"): a long option known by the letter getopt gives
// for it, written with a value it takes none of; its whole name, as getopt
// would say it.
std::optional<std::string> GivenArgument(int short_option, const char* argument) {
  const std::string_view text = argument != nullptr ? argument : "";
  // Past this test the text starts with "--" and holds a "=", which stands at index 2 or later, so
  // the subtraction below cannot wrap.
  if (short_option == 0 || !text.starts_with("--") || text.find('=') == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view typed = text.substr(2, text.find('=') - 2);
  for (const option& known : kLongOptions) {
    // getopt accepts a shortened long name, hence the prefix test: "--li=x" gives "li", which
    // begins "list". Comparing the code as well keeps to the option getopt settled on.
    if (known.name != nullptr && known.val == short_option && known.has_arg == no_argument &&
        std::string_view(known.name).starts_with(typed)) {
      return "--" + std::string(known.name);
    }
  }
  return std::nullopt;
}

// The argument getopt has just moved past.
const char* LastTaken(const std::vector<char*>& argv, int next) {
  return next > 0 ? argv[static_cast<std::size_t>(next - 1)] : nullptr;
}

// A count of decimal digits only, of at most four of them.
bool ParseJobs(std::string_view value, int& jobs) {
  // Four digits give at most 9999, so number cannot overflow. A sign or a blank is refused below,
  // while "0" passes; jobs changes only on success.
  if (value.empty() || value.size() > 4) return false;
  int number = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  jobs = number;
  return true;
}

// Takes the three words exactly, in lower case, and leaves color as it was for anything else.
bool ParseColor(std::string_view value, ColorChoice& color) {
  if (value == "auto") {
    color = ColorChoice::kAuto;
  } else if (value == "always") {
    color = ColorChoice::kAlways;
  } else if (value == "never") {
    color = ColorChoice::kNever;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool UsesLinuxGrammar(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // One such argument anywhere decides for the whole line, even after classic-looking ones such
    // as "/S".
    if (argument.size() > 1 && argument[0] == '-') return true;
  }
  return false;
}

namespace {

// What one option read by getopt_long asks for, or why it cannot be taken.
struct Taken {
  // Both flags are acted on only after the last option, so "-h --bogus" is still a usage error.
  bool help = false;
  bool version = false;
  std::optional<std::string> error;
};

// The options that only switch something on.
bool TakeSwitch(int option, LinuxRequest& request, Taken& taken) {
  switch (option) {
    case 'l':
      request.list = true;
      return true;
    case 'd':
      request.dir_per_image = true;
      return true;
    case 'c':
      request.convert = true;
      return true;
    case 'r':
      request.recursive = true;
      return true;
    case 't':
      request.test = true;
      return true;
    case 'q':
      request.quiet = true;
      return true;
    case 'v':
      request.verbose = true;
      return true;
    case kJson:
      request.json = true;
      return true;
    case kDeleted:
      request.deleted = true;
      return true;
    case kUndelete:
      request.undelete = true;
      return true;
    case 'h':
      taken.help = true;
      return true;
    case 'V':
      taken.version = true;
      return true;
    default:
      // No switch: the caller passes the same code on to TakeValue.
      return false;
  }
}

// The options with a value, and getopt's complaints.
void TakeValue(int option, const char* value, const char* argument, LinuxRequest& request,
               Taken& taken) {
  // value may be null for a complaint, so only the cases of options that require an argument read
  // it.
  switch (option) {
    case 'o':
      // An empty output means the current directory in LinuxRequest, so an explicit '' would pass
      // for no -o at all.
      if (*value == '\0') taken.error = "option '-o' takes a directory, not ''";
      // A repeated -o replaces the earlier one, whereas each -i adds a pattern.
      request.output = value;
      break;
    case 'i':
      request.includes.emplace_back(value);
      break;
    case 'j':
      if (!ParseJobs(value, request.jobs)) {
        taken.error = "--jobs takes a number of images, not '" + std::string(value) + "'";
      }
      break;
    case kCodepage:
      request.codepage = value;
      break;
    case kColor:
      if (!ParseColor(value, request.color)) {
        taken.error = "--color takes auto, always or never, not '" + std::string(value) + "'";
      }
      break;
    case ':':
      // optopt is 'j' for "--jobs" as well; the argument's own text lets the message name the long
      // form.
      taken.error = "option '" + OffendingOption(optopt, argument) + "' needs an argument";
      break;
    default:
      // getopt gives '?' for an unknown option, an ambiguous short form such as "--co" (convert,
      // codepage, color) and a switch written with a value. Only the last gets its own message.
      taken.error =
          GivenArgument(optopt, argument)
              ? "option '" + *GivenArgument(optopt, argument) + "' doesn't allow an argument"
              : "unknown option '" + OffendingOption(optopt, argument) + "'";
      break;
  }
}

}  // namespace

LinuxCommandLine ParseLinuxCommandLine(const std::vector<std::string>& arguments) {
  // getopt_long wants a writable argv and keeps its position in globals;
  // optind = 0 starts it afresh, so every call reads its own arguments only.
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  // getopt_long starts reading at index 1, so slot 0 must hold a program name or the first
  // argument would be skipped.
  words.emplace_back("kestra");
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // The pointers lead into the strings of words, which must not grow or be reassigned while argv
  // is in use.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // Counted from words, so the closing null pointer is left out.
  const int argc = static_cast<int>(words.size());

  LinuxCommandLine line;
  LinuxRequest& request = line.request;
  optind = 0;
  opterr = 0;  // the messages are ours, and go out with the program's name
  Taken taken;
  for (;;) {
    const int option = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    if (option == -1) break;
    if (!TakeSwitch(option, request, taken)) {
      // optarg and optind are used at once, since the next getopt_long call overwrites them.
      TakeValue(option, optarg, LastTaken(argv, optind), request, taken);
    }
    if (taken.error) return UsageError(*taken.error);
  }
  // Stands before the IMAGE check so that "kestra -h" works alone; help wins when both are asked
  // for.
  if (taken.help || taken.version) {
    line.kind = taken.help ? LinuxCommandLine::Kind::kHelp : LinuxCommandLine::Kind::kVersion;
    return line;
  }
  // getopt_long moves operands behind the options: "a.img -l b.img" becomes "-l a.img b.img" with
  // optind at 2, and both images keep their order. Words after "--" arrive here even when they
  // begin with "-".
  for (int i = optind; i < argc; ++i) {
    request.images.emplace_back(argv[static_cast<std::size_t>(i)]);
  }
  if (request.images.empty()) return UsageError("no IMAGE given");
  if (request.deleted && !request.list && !request.test) {
    return UsageError("option '--deleted' goes with -l or -t");
  }
  // Since --deleted needs -l or -t, and both are refused here, --deleted and --undelete can never
  // be combined.
  if (request.undelete && (request.list || request.test || request.convert)) {
    return UsageError("option '--undelete' goes with an extraction, not with -l, -t or -c");
  }
  return line;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<std::string>& LinuxHelpLines() {
  static const std::vector<std::string> lines = {
      "Usage: kestra [OPTION]... IMAGE...",
      "Lists or extracts the files of floppy images (plain, compressed IMG, DDI,",
      "ImageDisk, TeleDisk, CopyQM).",
      "Each IMAGE is a file, a pattern with * and ? (matched ignoring case), a",
      "directory (the images in it), or - (one image on standard input).",
      "",
      "  -l, --list            list the files instead of extracting them",
      "  -d, --dir-per-image   extract each image into a directory named after it",
      "  -c, --convert         make every image a plain .IMA file, extracting nothing",
      "  -o, --output DIR      where files go (made with its parents); default: here",
      "  -r, --recursive       also search every subdirectory of each IMAGE's directory",
      "  -i, --include PATTERN only entries whose path in the image matches (repeatable)",
      "  -t, --test            read every file as an extraction would, write nothing",
      "  -q, --quiet           write only warnings and failures",
      "  -v, --verbose         a line for each file extracted or tested",
      "  -j, --jobs N          handle N images at once (0: one per core; default 1)",
      "                        with -d, -l, -c or -t; without them every image goes",
      "                        into one tree, and is handled after the one before",
      "      --codepage CP     the code page of 8.3 names (default: one for each disk)",
      "      --color=WHEN      auto, always or never (NO_COLOR is honoured)",
      "      --json            JSON Lines on standard output instead of console lines",
      "      --deleted         with -l or -t, list the deleted entries too",
      "      --undelete        also write the deleted files the disk still holds,",
      "                        into .deleted at the top of each destination",
      "  -h, --help            show this help",
      "  -V, --version         show the version",
      "",
      "Without any argument that begins with \"-\", the classic command line is read:",
      "  kestra filename[.IMG] [path] [/S] [/L] [/D] [/H|/?]   (kestra /? shows it)",
  };
  return lines;
}

}  // namespace kestra
