#include "front/include_patterns.h"

#include "dosfile/name_pattern.h"
#include "text/gbk_bytes.h"

namespace kestra {

namespace {

// text cut at every separator byte that is no GBK trail byte; empty levels
// (a leading, doubled or trailing separator) are left out.
std::vector<std::string> Levels(std::string_view text, std::string_view separators) {
  std::vector<std::string> levels;
  std::string level;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t bytes = GbkCharBytes(text, i);
    if (bytes == 1 && separators.find(text[i]) != std::string_view::npos) {
      if (!level.empty()) levels.push_back(level);
      level.clear();
    } else {
      level.append(text.substr(i, bytes));
    }
    i += bytes;
  }
  if (!level.empty()) levels.push_back(level);
  return levels;
}

}  // namespace

IncludePatterns::IncludePatterns(const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) patterns_.push_back(Levels(pattern, "/\\"));
}

bool IncludePatterns::Takes(std::string_view image_path, bool directory) const {
  const std::vector<std::string> levels = Levels(image_path, "\\");
  for (const std::vector<std::string>& pattern : patterns_) {
    const std::size_t common = std::min(levels.size(), pattern.size());
    std::size_t matched = 0;
    while (matched < common && MatchesPattern(pattern[matched], levels[matched])) ++matched;
    if (matched < common) continue;
    // The entry matches, lies inside a matching directory, or is a directory
    // on the way to the pattern's deeper levels.
    if (levels.size() >= pattern.size() || directory) return true;
  }
  return false;
}

}  // namespace kestra
