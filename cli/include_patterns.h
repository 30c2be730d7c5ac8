// --include: the entries whose path inside the image matches one of the
// patterns, with "*" and "?" (ignoring the case of every letter, "*" never
// crossing a level) and "/" or "\" between levels; each level matches by
// its long name or by its 8.3 alias. An entry inside a matching directory is
// taken too, and a directory on the way to a possible match is entered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fat/image_reader.h"

namespace kestra {

class IncludePatterns final : public EntryFilter {
 public:
  // patterns in UTF-8, as the command line gives them.
  explicit IncludePatterns(const std::vector<std::string>& patterns);

  bool Takes(std::string_view image_path, std::string_view alias_path,
             bool directory) const override;

 private:
  std::vector<std::vector<std::string>> patterns_;  // each cut into its levels
};

}  // namespace kestra
