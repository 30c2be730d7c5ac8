/*
 * Matches names against wildcard patterns by character, not by byte. Both public matchers run the
 * same code and differ only in the function that measures a character. Pattern and name are cut
 * into characters with it and compared in a loop that can back up to the last "*"; if that fails,
 * a name without a dot gets a second try against the pattern less its final ".*" or ".".
 */
#include "text/name_pattern.h"

#include <string>
#include <vector>

#include "text/ascii.h"
#include "text/gbk_bytes.h"
#include "text/string_helpers.h"
#include "text/utf8.h"

namespace kestra {

namespace {

using CharBytes = std::size_t (*)(std::string_view text, std::size_t i);

// Characters as byte runs: in program text one byte, or a GBK lead byte with
// its trail byte; in host text a UTF-8 character.
std::vector<std::string_view> Characters(std::string_view text, CharBytes bytes) {
  // The pieces are views into text, which must outlive them.
  std::vector<std::string_view> characters;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t width = bytes(text, i);
    characters.push_back(text.substr(i, width));
    i += width;
  }
  return characters;
}

bool SameCharacter(std::string_view a, std::string_view b) {
  // Case is folded between single bytes only: GBK pairs with trail bytes 41h and 61h are different
  // characters.
  if (a.size() == 1 && b.size() == 1) return UpperAscii(a[0]) == UpperAscii(b[0]);
  return a == b;
}

// Wildcard match that remembers the last "*" and retries from one character
// further on a mismatch: linear in practice, never exponential.
bool Matches(const std::vector<std::string_view>& pattern,
             const std::vector<std::string_view>& name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    // Tested before equality, so that a "*" in the name cannot use up the wildcard as a literal.
    if (p < pattern.size() && pattern[p] == "*") {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == "?" || SameCharacter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The star takes one more character and the rest of the pattern starts over. "*ab" on "aab"
      // fails at the second "a", resumes at 1 and then matches.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == "*") ++p;
  return p == pattern.size();
}

bool OnlyDots(std::string_view text) {
  return text.find_first_not_of('.') == std::string_view::npos;
}

bool MatchesIn(std::string_view pattern, std::string_view name, CharBytes bytes) {
  // Dots alone match only themselves, and an empty pattern must not reach back() below.
  if (pattern.empty() || OnlyDots(pattern)) return pattern == name;
  const auto name_characters = Characters(name, bytes);
  if (Matches(Characters(pattern, bytes), name_characters)) return true;
  const bool dotless = name.find('.') == std::string_view::npos;
  // "*.*" on "DISK" fails above for want of a dot; cut to "*", it matches here.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    return dotless &&
           Matches(Characters(pattern.substr(0, pattern.size() - 2), bytes), name_characters);
  }
  if (pattern.back() == '.') {
    return dotless &&
           Matches(Characters(pattern.substr(0, pattern.size() - 1), bytes), name_characters);
  }
  return false;
}

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  return MatchesIn(pattern, name, GbkCharBytes);
}

bool MatchesHostPattern(std::string_view pattern, std::string_view name) {
  return MatchesIn(pattern, name, Utf8CharBytes);
}

namespace {

std::string HostName(const std::string& host_name) {
  return host_name;
}

std::string HostPattern(std::string_view host_pattern) {
  return std::string(host_pattern);
}

}  // namespace

const NameForm kHostNames{HostName, HostPattern, MatchesHostPattern};

}  // namespace kestra
