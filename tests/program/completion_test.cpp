// The bash completion script, called as bash calls it on partial words.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace kestra {

namespace {

namespace fs = std::filesystem;

class CompletionTest : public TempDirTest {
 protected:
  // What the completion offers for the words, the last one being completed,
  // in the test directory, sorted, one per line.
  std::string Complete(const std::string& words) {
    const std::string script = (SourceDir() / "completion" / "kestra").string();
    const std::string command =
        "cd " + ShellQuote(Dir().string()) + " && bash -c " +
        ShellQuote("source " + ShellQuote(script) + " && COMP_WORDS=(" + words +
                   ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && "
                   "_kestra && printf '%s\\n' \"${COMPREPLY[@]}\" | sort");
    return CaptureCommand(command);
  }
};

TEST_F(CompletionTest, OptionsFilesAndDirectories) {
  if (!HaveCommand("bash")) GTEST_SKIP() << "no bash";
  fs::create_directory(Dir() / "out");
  fs::create_directory(Dir() / "my dir");
  WriteFile("disk.img", "");
  const struct {
    std::string words;
    std::string offered;
  } cases[] = {
      {"kestra --li", "--list\n"},
      {"kestra --co", "--codepage=\n--color=\n--convert\n"},
      {"kestra -o ''", "my dir\nout\n"},  // directories only
      {"kestra --output o", "out\n"},
      {"kestra -l ''", "disk.img\nmy dir\nout\n"},  // an IMAGE may be a file or a directory
      {"kestra --color=n", "never\n"},
      {"kestra -i ''", "\n"},  // a pattern inside the image: nothing to offer
      // As bash splits a word at "=": the value after it, and nothing else.
      {"kestra --color = a", "always\nauto\n"},
      {"kestra --color =", "always\nauto\nnever\n"},
      {"kestra --jobs = 0", "0\n"},
      {"kestra --output = o", "out\n"},
      {"kestra -l --color = never --li", "--list\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Complete(c.words), c.offered) << c.words;
  // The code pages: the common ones and every other iconv knows, by prefix.
  for (const std::string words : {"kestra --codepage CP93", "kestra --codepage = CP93"}) {
    const std::string offered = Complete(words);
    EXPECT_NE(offered.find("CP932\n"), std::string::npos) << words << "\n" << offered;
    EXPECT_NE(offered.find("CP936\n"), std::string::npos) << words << "\n" << offered;
    for (std::size_t at = 0; at < offered.size(); at = offered.find('\n', at) + 1) {
      EXPECT_EQ(offered.compare(at, 4, "CP93"), 0) << words << "\n" << offered;
    }
  }
}

TEST_F(CompletionTest, IsRegisteredForKestra) {
  if (!HaveCommand("bash")) GTEST_SKIP() << "no bash";
  const std::string script = (SourceDir() / "completion" / "kestra").string();
  EXPECT_EQ(CaptureCommand("bash -c " +
                           ShellQuote("source " + ShellQuote(script) + " && complete -p kestra")),
            "complete -o filenames -F _kestra kestra\n");
}

}  // namespace

}  // namespace kestra
