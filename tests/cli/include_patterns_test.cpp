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
  };
  for (const auto& c : cases) {
    const IncludePatterns patterns(c.patterns);
    EXPECT_EQ(patterns.Takes(c.path, c.directory), c.taken) << c.patterns[0] << " " << c.path;
  }
}

}  // namespace

}  // namespace kestra
