// --include's patterns against paths inside an image.
#include "cli/include_patterns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestra {

namespace {

TEST(IncludePatternsTest, TakeMatchesWhatIsInsideThemAndTheWayThere) {
  const struct {
    std::vector<std::string> patterns;
    const char* path;
    bool directory;
    bool taken;
    const char* alias = "";  // the path by 8.3 names; none where empty
  } cases[] = {
      {{"*.txt"}, "README.TXT", false, true},        // ignoring case
      {{"*.txt"}, "DOCS/README.TXT", false, false},  // "*" stays on its level
      {{"docs/*.txt"}, "DOCS", true, true},          // on the way
      {{"docs/*.txt"}, "DOCS/A.TXT", false, true},
      {{"docs\\*.txt"}, "DOCS/A.TXT", false, true},  // either separator
      {{"docs/*.txt"}, "DOCS/A.BIN", false, false},
      {{"docs/*.txt"}, "OTHER", true, false},
      {{"docs/*.txt"}, "A.TXT", false, false},       // a file is never on the way
      {{"docs"}, "DOCS/SUB/DEEP.BIN", false, true},  // inside a match
      {{"d?cs/a.txt"}, "DOCS/A.TXT", false, true},
      {{"x", "*.bin"}, "A.BIN", false, true},    // any of them
      {{"?/*"}, "\xE4\xB8\xAD/A", false, true},  // "?" is one character, not one byte
      {{"?"
        "?/*"},
       "\xE4\xB8\xAD/A",
       false,
       false},
      {{"\xE4\xB8\xAD*"}, "\xE4\xB8\xAD\xE6\x96\x87.TXT", false, true},
      // Every letter's case is ignored, not ASCII's alone.
      {{"café*"}, "CAFÉ au lait.txt", false, true},
      {{"русский*"}, "РУССКИЙ.TXT", false, true},
      {{"σοφία.txt"}, "ΣΟΦΊΑ.TXT", false, true},
      {{"cafe*"}, "CAFÉ.TXT", false, false},  // an accent is no case
      // A level matches by its long name or by its 8.3 alias.
      {{"averyl~1.tex"}, "A very long name.tex", false, true, "AVERYL~1.TEX"},
      {{"LONGDI~1/*.txt"}, "Long directory/Read me.txt", false, true, "LONGDI~1/README~1.TXT"},
      {{"LONGDI~1/*.txt"}, "Long directory/Read me.bin", false, false, "LONGDI~1/README~1.BIN"},
  };
  for (const auto& c : cases) {
    const IncludePatterns patterns(c.patterns);
    EXPECT_EQ(patterns.Takes(c.path, c.alias, c.directory), c.taken)
        << c.patterns[0] << " " << c.path;
  }
}

}  // namespace

}  // namespace kestra
