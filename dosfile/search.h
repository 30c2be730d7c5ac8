// Directory search with "*" and "?" patterns. A search is an object; nested
// searches (one per level of a walk) are simply several of them.
//   DosSearch search;
//   for (auto found = search.First("*.IMG", 0); found; found = search.Next()) { ... }
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dosfile/dir_tree_node.h"
#include "text/result.h"
#include "text/short_string.h"

namespace kestra {

// How a search reads names: the classic program's way (patterns and the
// order of matches in code page 936, names it could not name again left
// out), or as the host's bytes (patterns matched a UTF-8 character at a
// time, matches in byte order, every name).
enum class SearchNames { kClassic, kHost };

class DosSearch {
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

  explicit DosSearch(Detail detail = Detail::kEverything, SearchNames form = SearchNames::kClassic)
      : detail_(detail), form_(form) {}

  // Matches are named as the directory holds them (DirTreeNode::Name, host
  // bytes).
  // Starts over with pattern ("SUB\*.IMG" searches SUB): the first match in
  // byte order of names. ENOENT when nothing matches.
  Result<DirTreeNode> First(const ShortString& pattern, std::uint16_t attributes);
  // The same in the directory open on dir_fd, at any depth: name_pattern is
  // a name pattern only, without a directory, in host bytes.
  Result<DirTreeNode> First(int dir_fd, std::string_view name_pattern, std::uint16_t attributes);
  // The next match; ENOENT once there is none.
  Result<DirTreeNode> Next();

  // One match with everything either kind of record may need.
  struct Match {
    std::string name;       // as matched and ordered: code page 936, or the host's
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
  SearchNames form_;
  // A search on the host is the sorted list of its matches, read at the start.
  std::vector<Match> matches_;
  std::size_t position_ = 0;
};

}  // namespace kestra
