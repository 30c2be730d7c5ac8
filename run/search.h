// Directory search with "*" and "?" patterns. A search is an object; nested
// searches (one per level of a walk) are simply several of them.
//   DirectorySearch search;
//   for (auto found = search.First("*.IMG", 0); found; found = search.Next()) { ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/dir_tree_node.h"
#include "text/name_pattern.h"
#include "text/result.h"

namespace kestra {

class DirectorySearch {
 public:
  // How much each match is described with.
  enum class Detail {
    kEverything,
    // Names, sizes and write times, and of the attributes the directory bit
    // alone: for a search that filters nothing by hidden or system (asked
    // for both, and no bits required) and wants to know only which matches
    // are directories. It spares a read of the attributes and of the birth
    // time for each match; with any other attributes the search describes
    // everything.
    kKindOnly,
  };

  explicit DirectorySearch(Detail detail = Detail::kEverything, const NameForm& form = kHostNames)
      : detail_(detail), form_(&form) {}

  // Matches are named as the directory holds them (DirTreeNode::Name, host
  // bytes).
  // Starts over in the directory open on dir_fd with name_pattern (a name
  // pattern only, without a directory, in host bytes): the first match in
  // the order of the form's names. ENOENT when nothing matches.
  Result<DirTreeNode> First(int dir_fd, std::string_view name_pattern, std::uint16_t attributes);
  // The next match; ENOENT once there is none.
  Result<DirTreeNode> Next();

  // One match with everything either kind of record may need.
  struct Match {
    std::string name;       // as matched and ordered: the form's
    std::string host_name;  // as the directory holds it
    std::uint16_t attributes = 0;
    std::uint32_t creation = 0;
    std::uint8_t creation_hundredths = 0;
    std::uint32_t access = 0;
    std::uint32_t write = 0;
    std::int32_t size = 0;
  };

 private:
  DirTreeNode Record(const Match& match) const;

  Detail detail_;
  const NameForm* form_;
  // A search on the host is the sorted list of its matches, read at the start.
  std::vector<Match> matches_;
  std::size_t position_ = 0;
};

}  // namespace kestra
