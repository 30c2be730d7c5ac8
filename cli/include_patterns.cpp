#include "cli/include_patterns.h"

#include "text/case_fold.h"
#include "text/name_pattern.h"

namespace kestra {

namespace {

// UTF-8 text cut at every separator; empty levels (a leading, doubled or
// trailing separator) are left out. No byte of a UTF-8 character after its
// first is a separator.
std::vector<std::string> Levels(std::string_view text, std::string_view separators) {
  std::vector<std::string> levels;
  std::string level;
  for (const char c : text) {
    if (separators.find(c) != std::string_view::npos) {
      if (!level.empty()) levels.push_back(level);
      level.clear();
    } else {
      level += c;
    }
  }
  if (!level.empty()) levels.push_back(level);
  return levels;
}

}  // namespace

IncludePatterns::IncludePatterns(const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) patterns_.push_back(Levels(FoldCase(pattern), "/\\"));
}

bool IncludePatterns::Takes(std::string_view image_path, std::string_view alias_path,
                            bool directory) const {
  const std::vector<std::string> levels = Levels(FoldCase(image_path), "/");
  std::vector<std::string> aliases = Levels(FoldCase(alias_path), "/");
  aliases.resize(levels.size());
  for (const std::vector<std::string>& pattern : patterns_) {
    const std::size_t common = std::min(levels.size(), pattern.size());
    std::size_t matched = 0;
    while (matched < common && (MatchesHostPattern(pattern[matched], levels[matched]) ||
                                (!aliases[matched].empty() &&
                                 MatchesHostPattern(pattern[matched], aliases[matched])))) {
      ++matched;
    }
    if (matched < common) continue;
    // The entry matches, lies inside a matching directory, or is a directory
    // on the way to the pattern's deeper levels.
    if (levels.size() >= pattern.size() || directory) return true;
  }
  return false;
}

}  // namespace kestra
