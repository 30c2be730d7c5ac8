// The Linux command line read into a request, without running anything.
#include "cli/linux_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestra {

namespace {

using Args = std::vector<std::string>;

// One matching argument anywhere moves the whole line to the Linux grammar, so "-l" after the
// image is enough, while classic switches such as "/S" do not count.
TEST(LinuxCommandLineTest, ChosenByAnyArgumentThatBeginsWithADash) {
  const struct {
    Args arguments;
    bool linux_grammar;
  } cases[] = {
      {{"DISK", "OUT", "/S"}, false},
      {{"-"}, false},  // standard input, no option
      {{"DISK", "-"}, false},
      {{"disk.img", "-l"}, true},
      {{"--", "x.img"}, true},
      {{"a.img", "-o", "out"}, true},
      {{"-h.img"}, true},  // an option; "--" before it makes it an image
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UsesLinuxGrammar(c.arguments), c.linux_grammar)
        << testing::PrintToString(c.arguments);
  }
}

// One long line mixes the forms: short options joined in "-ld", values after a space or "=", and
// images between options. The four images must come out in the order given, with "-" kept as an
// image and "-h.img" taken as one because it follows "--".
TEST(LinuxCommandLineTest, OptionsStandAnywhereAndImagesKeepTheirOrder) {
  const LinuxCommandLine line = ParseLinuxCommandLine(
      {"b.img",         "-ld",         "--output", "out dir/ü", "a.IMG",  "-r",         "-i",
       "DOCS/*.TXT",    "--include=x", "-t",       "-q",        "--json", "--codepage", "CP850",
       "--color=never", "-c",          "-j",       "0",         "-",      "--",         "-h.img"});
  // A failed reading stops the test here and prints its error, before the request is looked at.
  ASSERT_EQ(line.kind, LinuxCommandLine::Kind::kRun) << line.error;
  const LinuxRequest& r = line.request;
  EXPECT_TRUE(r.list && r.dir_per_image && r.convert && r.recursive && r.test && r.quiet && r.json);
  EXPECT_EQ(r.output, "out dir/ü");
  EXPECT_EQ(r.codepage, "CP850");
  EXPECT_EQ(r.color, ColorChoice::kNever);
  // Zero is accepted and handed on as it is; the parser does not turn it into a number of jobs.
  EXPECT_EQ(r.jobs, 0);
  // Patterns add up over "-i" and "--include" in the order given, instead of the last one winning.
  EXPECT_EQ(r.includes, (Args{"DOCS/*.TXT", "x"}));
  EXPECT_EQ(r.images, (Args{"b.img", "a.IMG", "-", "-h.img"}));
}

TEST(LinuxCommandLineTest, DefaultsAreTheClassicOnes) {
  const LinuxCommandLine line = ParseLinuxCommandLine({"--", "disk.img"});
  ASSERT_EQ(line.kind, LinuxCommandLine::Kind::kRun);
  const LinuxRequest& r = line.request;
  EXPECT_FALSE(r.list || r.dir_per_image || r.convert || r.recursive || r.test || r.quiet ||
               r.json);
  // An empty output means that no "-o" was given. It cannot come from the user, since "-o" with an
  // empty value is a usage error.
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.color, ColorChoice::kAuto);
  EXPECT_EQ(r.jobs, 1);
  EXPECT_EQ(r.images, Args{"disk.img"});
  EXPECT_EQ(ParseLinuxCommandLine({"--jobs=12", "a.img"}).request.jobs, 12);
}

// Help and version need no image, so "-h" alone is not the error that "-l" alone is. The options
// after them are still read, which is how "--bogus" behind "-h" turns the result into a usage
// error.
TEST(LinuxCommandLineTest, HelpAndVersionWinOverEverythingButAUsageError) {
  EXPECT_EQ(ParseLinuxCommandLine({"-h"}).kind, LinuxCommandLine::Kind::kHelp);
  EXPECT_EQ(ParseLinuxCommandLine({"disk.img", "--help", "-l"}).kind,
            LinuxCommandLine::Kind::kHelp);
  EXPECT_EQ(ParseLinuxCommandLine({"-V"}).kind, LinuxCommandLine::Kind::kVersion);
  EXPECT_EQ(ParseLinuxCommandLine({"--version"}).kind, LinuxCommandLine::Kind::kVersion);
  EXPECT_EQ(ParseLinuxCommandLine({"-h", "--bogus"}).kind, LinuxCommandLine::Kind::kUsageError);
}

// For an unknown option in a group only the bad letter is named: "-lx" gives '-x'. A missing value
// is reported under the spelling that was typed, but a bad number under "--jobs" even after "-j".
// In "-j -1" the "-1" is taken as the value, so the complaint is about the number and not about an
// unknown option.
TEST(LinuxCommandLineTest, UsageErrorsSayWhatIsWrongWithWhichArgument) {
  const struct {
    Args arguments;
    std::string error;
  } cases[] = {
      {{"-l"}, "no IMAGE given"},
      {{"--lsit", "a.img"}, "unknown option '--lsit'"},
      {{"-x", "a.img"}, "unknown option '-x'"},
      {{"-lx", "a.img"}, "unknown option '-x'"},
      {{"a.img", "-o"}, "option '-o' needs an argument"},
      {{"a.img", "--output"}, "option '--output' needs an argument"},
      {{"a.img", "--color"}, "option '--color' needs an argument"},
      {{"a.img", "-o", ""}, "option '-o' takes a directory, not ''"},
      {{"a.img", "--color=sometimes"}, "--color takes auto, always or never, not 'sometimes'"},
      {{"a.img", "-j"}, "option '-j' needs an argument"},
      {{"a.img", "-j", "-1"}, "--jobs takes a number of images, not '-1'"},
      {{"a.img", "--jobs=many"}, "--jobs takes a number of images, not 'many'"},
      {{"a.img", "-j", "99999"}, "--jobs takes a number of images, not '99999'"},
  };
  for (const auto& c : cases) {
    const LinuxCommandLine line = ParseLinuxCommandLine(c.arguments);
    EXPECT_EQ(line.kind, LinuxCommandLine::Kind::kUsageError)
        << testing::PrintToString(c.arguments);
    EXPECT_EQ(line.error, c.error) << testing::PrintToString(c.arguments);
  }
}

// getopt keeps its place in globals: one reading must not leak into the next.
TEST(LinuxCommandLineTest, EachReadingStartsAfresh) {
  // This reading fails in the middle of a group, after "-l" was taken and at the "x". If the place
  // or the flag survived, the next line would be read from the wrong spot or come out with list
  // set.
  ASSERT_EQ(ParseLinuxCommandLine({"-lx", "a.img"}).kind, LinuxCommandLine::Kind::kUsageError);
  const LinuxCommandLine again = ParseLinuxCommandLine({"-d", "b.img"});
  ASSERT_EQ(again.kind, LinuxCommandLine::Kind::kRun) << again.error;
  EXPECT_TRUE(again.request.dir_per_image);
  EXPECT_FALSE(again.request.list);
  EXPECT_EQ(again.request.images, Args{"b.img"});
}

}  // namespace

}  // namespace kestra
