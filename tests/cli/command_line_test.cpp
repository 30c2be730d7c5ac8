// The classic command line read into a request, without running anything.
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestra {

namespace {

std::vector<ShortString> Args(const std::vector<std::string>& arguments) {
  return {arguments.begin(), arguments.end()};
}

TEST(CommandLineTest, HelpRequests) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {""}, {"/h"}, {"/H"}, {"/?"}, {"", "OUT"}}) {
    EXPECT_EQ(ParseCommandLine(Args(arguments)).kind, Request::Kind::kHelp);
  }
}

TEST(CommandLineTest, EmptyQuotedImageNameIsAWrongFilename) {
  EXPECT_EQ(ParseCommandLine(Args({"\"\"", "OUT"})).kind, Request::Kind::kWrongFilename);
}

struct ArgumentCase {
  std::vector<std::string> arguments;
  std::string switches;
  std::string destination;
  ImagePattern image;
};

class ArgumentRulesTest : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentRulesTest, FillTheRequest) {
  const ArgumentCase& c = GetParam();
  const Request request = ParseCommandLine(Args(c.arguments));
  ASSERT_EQ(request.kind, Request::Kind::kRun);
  EXPECT_EQ(request.switches, ShortString(c.switches));
  EXPECT_EQ(request.destination, ShortString(c.destination));
  EXPECT_EQ(request.image.drive, c.image.drive);
  EXPECT_EQ(request.image.directory, c.image.directory);
  EXPECT_EQ(request.image.name, c.image.name);
  EXPECT_EQ(request.image.extension, c.image.extension);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ArgumentRulesTest,
    ::testing::Values(
        // A help switch in second place is switch text; the first is searched for.
        ArgumentCase{{"DISK", "/H"}, "/H", "", {"", "", "DISK", ""}},
        ArgumentCase{{"-h"}, "", "", {"", "", "-h", ""}},
        // Any "/" makes the second argument switch text, even a path.
        ArgumentCase{{"DISK", "C:/OUT"}, "C:/OUT", "", {"", "", "DISK", ""}},
        ArgumentCase{{"DISK", "OUT", "/s", "/l"}, "/S/L", "OUT", {"", "", "DISK", ""}},
        ArgumentCase{{"DISK", "/SL"}, "/SL", "", {"", "", "DISK", ""}},
        // From the third argument on only switch text counts.
        ArgumentCase{
            {"A*.DSK", "OUT", "ignored", "C:/X/SUB"}, "C:/X/SUB", "OUT", {"", "", "A*", ".DSK"}},
        ArgumentCase{
            {"\"MY DISK", "ONE.IMG\"", "\"OUT\""}, "", "OUT", {"", "", "MY DISK ONE", ".IMG"}},
        ArgumentCase{{".IMG"}, "", "", {"", "", "", ".IMG"}},
        // Slashes in the image argument become backslashes, never inside a
        // GBK character (C4 2F is no such pair; B1 5C is, and stays).
        ArgumentCase{
            {"C:/IMAGES/SUB/D*.IMG", "OUT"}, "", "OUT", {"C:", "\\IMAGES\\SUB\\", "D*", ".IMG"}},
        ArgumentCase{{"\xB1\x5C/DISK"}, "", "", {"", "\xB1\x5C\\", "DISK", ""}}));

TEST(CommandLineTest, SwitchesAreFoundAsTwoCharacterTexts) {
  const Request sl = ParseCommandLine(Args({"NONE", "/SL"}));
  EXPECT_TRUE(sl.SwitchOn("/S"));
  EXPECT_FALSE(sl.SwitchOn("/L"));
  EXPECT_TRUE(ParseCommandLine(Args({"NONE", "/LIST"})).SwitchOn("/L"));
  EXPECT_TRUE(ParseCommandLine(Args({"NONE", "out", "C:/X/SUB"})).SwitchOn("/S"));
}

// A second argument read as switches that looks like a path earns the hint;
// what it switches on stays as it was.
TEST(CommandLineTest, PathsReadAsSwitchesAreMarkedForTheHint) {
  const struct {
    const char* second;
    bool hint;
  } cases[] = {
      {"/tmp/out", true},  {"out/sub", true}, {"./out", true},  {"C:/OUT", true},
      {"/tmp/sdir", true}, {"/S/L", false},   {"/LIST", false}, {"/s//d", false},
      {"/?", false},       {"/C", false},     {"OUT", false},
  };
  for (const auto& c : cases) {
    const Request request = ParseCommandLine(Args({"DISK", c.second}));
    EXPECT_EQ(request.path_read_as_switches, ShortString(c.hint ? c.second : "")) << c.second;
  }
  EXPECT_TRUE(ParseCommandLine(Args({"DISK", "/tmp/sdir"})).SwitchOn("/S"));
  // Only the second argument is the destination's place.
  EXPECT_TRUE(ParseCommandLine(Args({"DISK", "OUT", "/tmp/x"})).path_read_as_switches.empty());
}

}  // namespace

}  // namespace kestra
