// Name patterns with "*" and "?", matched the way Win32 matches long names.
#pragma once

#include <string>
#include <string_view>

namespace kestra {

// pattern and name are code page 936 bytes; a GBK lead byte and the byte after
// it are one character. "*" stands for any run of characters, "?" for exactly
// one; ASCII letters match either case. A pattern ending in ".*" also matches
// names without that dot ("*.*" matches every name), and one ending in a
// single "." matches only names without a dot ("DISK." matches "DISK").
bool MatchesPattern(std::string_view pattern, std::string_view name);

// The same for host names: a UTF-8 character (or a byte that is none) is
// one character.
bool MatchesHostPattern(std::string_view pattern, std::string_view name);

// How a search reads the names of a directory.
struct NameForm {
  // The form a host name is matched and ordered in; empty to leave it out.
  std::string (*name)(const std::string& host_name);
  // A pattern, given in host bytes, in that form.
  std::string (*pattern)(std::string_view host_pattern);
  // Whether a name in that form matches a pattern in that form.
  bool (*matches)(std::string_view pattern, std::string_view name);
};

// Names as the host's bytes: patterns matched a UTF-8 character at a time,
// matches in byte order, every name.
extern const NameForm kHostNames;

}  // namespace kestra
