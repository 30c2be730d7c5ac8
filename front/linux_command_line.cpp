/*
 * Reads the option-style command line with getopt_long and returns a request, a help or version
 * kind, or a usage error with its text. UsesLinuxGrammar tells whether the arguments are in this
 * style at all. ParseLinuxCommandLine then passes each option to TakeOption, which fills the
 * request, and takes what remains as images. The first error ends the parse. getopt's position and
 * argument live in process-wide globals, so two parses must not run at the same time.
 */
#include "front/linux_command_line.h"

#include <getopt.h>

#include <string_view>
#include <utility>

namespace kestra {

namespace {

// Values of the long options that have no short form.
enum LongOnly : int { kCodepage = 256, kColor, kJson };

// The leading ':' makes getopt return ':' for a missing argument, which is how it is told apart
// from an unknown option's '?'. A ':' after a letter means that the option takes an argument, here
// -o and -i.
constexpr char kShortOptions[] = ":ldcrtqo:i:hV";

// A long option with a short form returns that form's letter, so TakeOption needs one case for
// both. The long-only values start at 256, above every character, and cannot collide with a
// letter. getopt_long finds the end of the table by the all-zero entry.
const option kLongOptions[] = {
    {"list", no_argument, nullptr, 'l'},
    {"dir-per-image", no_argument, nullptr, 'd'},
    {"convert", no_argument, nullptr, 'c'},
    {"recursive", no_argument, nullptr, 'r'},
    {"test", no_argument, nullptr, 't'},
    {"quiet", no_argument, nullptr, 'q'},
    {"output", required_argument, nullptr, 'o'},
    {"include", required_argument, nullptr, 'i'},
    {"codepage", required_argument, nullptr, kCodepage},
    {"color", required_argument, nullptr, kColor},
    {"json", no_argument, nullptr, kJson},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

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
  // "--colour=always" is reported as "--colour".
  if (text.starts_with("--")) return std::string(text.substr(0, text.find('=')));
  if (short_option > 0 && short_option < 128) {
    return std::string("-") + static_cast<char>(short_option);
  }
  return std::string(text);
}

// The argument getopt has just moved past.
const char* LastTaken(const std::vector<char*>& argv, int next) {
  return next > 0 ? argv[static_cast<std::size_t>(next - 1)] : nullptr;
}

// The match is exact and case-sensitive: "Always" is refused, and color then keeps the value it
// had.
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

// -h and -V: they win over everything else once all options are read.
struct Flags {
  bool help = false;
  bool version = false;
};

// One option getopt_long has read into request; the usage error's text when
// its value is wrong, else empty (also for ':' and '?', told by the caller).
std::string TakeOption(int option, LinuxRequest& request, Flags& flags) {
  // optarg is set only for options that take an argument, so only those cases may read it.
  switch (option) {
    case 'l':
      request.list = true;
      break;
    case 'd':
      request.dir_per_image = true;
      break;
    case 'c':
      request.convert = true;
      break;
    case 'r':
      request.recursive = true;
      break;
    case 't':
      request.test = true;
      break;
    case 'q':
      request.quiet = true;
      break;
    case 'o':
      // An empty argument, as in --output= or -o "", still counts as given for getopt, so it is
      // refused here. The message names -o for the long form too.
      if (*optarg == '\0') return "option '-o' takes a directory, not ''";
      request.output = optarg;
      break;
    case 'i':
      // Repeated -i options add up, while a repeated -o replaces the one before.
      request.includes.emplace_back(optarg);
      break;
    case 'h':
      flags.help = true;
      break;
    case 'V':
      flags.version = true;
      break;
    case kCodepage:
      request.codepage = optarg;
      break;
    case kJson:
      request.json = true;
      break;
    case kColor:
      if (!ParseColor(optarg, request.color)) {
        return "--color takes auto, always or never, not '" + std::string(optarg) + "'";
      }
      break;
    default:
      break;
  }
  return {};
}

}  // namespace

bool UsesLinuxGrammar(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // One such argument at any position is enough: "A.IMG -l" gives true, "A.IMG /L" gives false.
    if (argument.size() > 1 && argument[0] == '-') return true;
  }
  return false;
}

LinuxCommandLine ParseLinuxCommandLine(const std::vector<std::string>& arguments) {
  // getopt_long wants a writable argv and keeps its position in globals;
  // optind = 0 starts it afresh, so every call reads its own arguments only.
  std::vector<std::string> words;
  words.reserve(arguments.size() + 1);
  // getopt_long skips argv[0] as the program's name; without this entry the first real argument
  // would be lost.
  words.emplace_back("kestra");
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // These pointers lead into the strings of words, so words must not grow or change its strings
  // while argv is in use.
  for (std::string& word : words) argv.push_back(word.data());
  // The closing null is part of the argv convention and is not counted in argc.
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  LinuxCommandLine line;
  Flags flags;
  optind = 0;
  opterr = 0;  // the messages are ours, and go out with the program's name
  for (;;) {
    const int option = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr);
    // -1 comes at the end of the options, also when "--" ends them early.
    if (option == -1) break;
    std::string error = TakeOption(option, line.request, flags);
    // A wrong value ends the parse even after -h: "-h --color=x" is a usage error, not the help.
    if (!error.empty()) return UsageError(std::move(error));
    if (option == ':') {
      return UsageError("option '" + OffendingOption(optopt, LastTaken(argv, optind)) +
                        "' needs an argument");
    }
    if (option == '?') {
      return UsageError("unknown option '" + OffendingOption(optopt, LastTaken(argv, optind)) +
                        "'");
    }
  }
  // Help is tested first, so "-V -h" shows the help. Both return before the image check, since
  // neither needs an IMAGE.
  if (flags.help) {
    line.kind = LinuxCommandLine::Kind::kHelp;
    return line;
  }
  if (flags.version) {
    line.kind = LinuxCommandLine::Kind::kVersion;
    return line;
  }
  // getopt_long has moved the non-option words to the end of argv, so "a.img -l b.img" yields
  // a.img and b.img. After "--" a name may begin with "-": "-l -- -x.img" yields -x.img.
  for (int i = optind; i < argc; ++i)
    line.request.images.emplace_back(argv[static_cast<std::size_t>(i)]);
  if (line.request.images.empty()) return UsageError("no IMAGE given");
  return line;
}

const std::vector<std::string>& LinuxHelpLines() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<std::string> lines = {
      "Usage: kestra [OPTION]... IMAGE...",
      "Lists or extracts the files of floppy images (plain, compressed IMG, DDI).",
      "Each IMAGE is a file, a pattern with * and ? (matched ignoring case), a",
      "directory (the images in it), or - (one image on standard input).",
      "",
      "  -l, --list            list the files instead of extracting them",
      "  -d, --dir-per-image   extract each image into a directory named after it",
      "  -c, --convert         convert compressed and DDI images into plain .IMA files",
      "  -o, --output DIR      where files go (made with its parents); default: here",
      "  -r, --recursive       also search every subdirectory of each IMAGE's directory",
      "  -i, --include PATTERN only entries whose path in the image matches (repeatable)",
      "  -t, --test            read every file as an extraction would, write nothing",
      "  -q, --quiet           write only warnings and failures",
      "      --codepage CP     the code page of 8.3 names (default CP936)",
      "      --color=WHEN      auto, always or never (NO_COLOR is honoured)",
      "      --json            JSON Lines on standard output instead of console lines",
      "  -h, --help            show this help",
      "  -V, --version         show the version",
      "",
      "Without any argument that begins with \"-\", the classic command line is read:",
      "  kestra filename[.IMG] [path] [/S] [/L] [/D] [/H|/?]   (kestra /? shows it)",
  };
  return lines;
}

}  // namespace kestra
