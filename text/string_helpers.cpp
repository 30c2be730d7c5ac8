/*
 * Derives new short strings from views of existing ones, with lengths and positions counted in
 * bytes. The two buffer conversions work in place instead. SplitPath ties the parts together: it
 * trims the path, finds the last separator by walking whole characters, then cuts with plain byte
 * searches.
 */
#include "text/string_helpers.h"

#include <algorithm>
#include <string>

#include "text/ascii.h"

namespace kestra {

char LastChar(const ShortString& s) {
  return s.empty() ? '\0' : s[s.size() - 1];
}

ShortString LeftStr(const ShortString& s, std::size_t n) {
  return ShortString(s.view().substr(0, n));
}

ShortString RightStr(const ShortString& s, std::size_t n) {
  // Also keeps the subtraction below from wrapping around zero.
  if (n >= s.size()) return s;
  return ShortString(s.view().substr(s.size() - n));
}

ShortString MidStr(const ShortString& s, std::size_t start, std::size_t n) {
  if (start < 1 || start > s.size()) return ShortString();
  return ShortString(s.view().substr(start - 1, n));
}

ShortString UpperCaseAscii(const ShortString& s) {
  std::string text = s.str();
  for (char& c : text) c = UpperAscii(c);
  return ShortString(text);
}

ShortString TrimLeftSpaces(const ShortString& s) {
  std::size_t blanks = 0;
  while (blanks < s.size() && s[blanks] == ' ') ++blanks;
  // When s is all blanks, the start lies past its end and MidStr gives an empty string.
  return MidStr(s, blanks + 1, s.size() - blanks);
}

ShortString TrimRightSpaces(const ShortString& s) {
  ShortString trimmed = s;
  while (LastChar(trimmed) == ' ') trimmed.Truncate(trimmed.size() - 1);
  return trimmed;
}

ShortString TrimSpaces(const ShortString& s) {
  return TrimLeftSpaces(TrimRightSpaces(s));
}

ShortString RepeatStr(const ShortString& s, std::size_t n) {
  ShortString joined;
  // An empty s would never fill joined, so it ends the loop at once, as does a full 255 bytes.
  for (std::size_t i = 0; i < n && joined.size() < ShortString::kMaxLength && !s.empty(); ++i) {
    joined += s;
  }
  return joined;
}

ShortString ZeroPad(std::uint32_t value, std::size_t width) {
  const ShortString digits(std::to_string(value));
  if (digits.size() >= width) return digits;
  // ZeroPad(7, 3) joins "00" and "7".
  return RepeatStr("0", width - digits.size()) + digits;
}

void ToZeroTerminated(ShortBuffer& buffer) {
  const std::size_t n = buffer[0];
  // Runs upwards, so each byte is read before it is overwritten. With n = 255 the zero lands in
  // byte 255, the last one.
  for (std::size_t i = 0; i < n; ++i) buffer[i] = buffer[i + 1];
  buffer[n] = 0;
}

void FromZeroTerminated(ShortBuffer& buffer) {
  std::size_t n = 0;
  while (n < ShortString::kMaxLength && buffer[n] != 0) ++n;
  // Runs downwards for the same reason: going up would copy the first byte over all the others.
  for (std::size_t i = n; i > 0; --i) buffer[i] = buffer[i - 1];
  buffer[0] = static_cast<std::uint8_t>(n);
}

namespace {

// Position (0-based) of the last backslash that is a separator, or npos.
std::size_t LastSeparator(std::string_view path) {
  std::size_t last = std::string_view::npos;
  // A four-byte character is walked as two pairs, which is enough here because neither pair can be
  // mistaken for a backslash.
  ForEachGbkChar(path, [&](std::size_t i, std::size_t bytes) {
    if (bytes == 1 && path[i] == '\\') last = i;
    return true;
  });
  return last;
}

}  // namespace

void SplitPath(ShortString path, ShortString& drive, ShortString& directory, ShortString& name,
               ShortString& extension) {
  // The views below point into this copy, so writing the outputs cannot disturb them.
  const ShortString trimmed = TrimSpaces(path);
  const std::string_view text = trimmed.view();

  // "C:\DOS\A.B.TXT" has its last separator at 6, so the head is "C:\DOS\": drive "C:", directory
  // "\DOS\", name "A.B", extension ".TXT". "C:A.TXT" has none and is cut after the colon, leaving
  // the directory empty.
  std::size_t head_length = 0;
  const std::size_t separator = LastSeparator(text);
  if (separator != std::string_view::npos) {
    head_length = separator + 1;
  } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
    head_length = colon + 1;
  }
  const std::string_view head = text.substr(0, head_length);
  const std::string_view tail = text.substr(head_length);

  const std::size_t colon = head.find(':');
  const std::size_t drive_length = colon == std::string_view::npos ? 0 : colon + 1;
  drive = ShortString(head.substr(0, drive_length));
  directory = ShortString(head.substr(drive_length));

  // Searched in the tail alone, so a dot in a directory name starts no extension.
  const std::size_t dot = tail.rfind('.');
  if (dot == std::string_view::npos) {
    name = ShortString(tail);
    extension = ShortString();
  } else {
    name = ShortString(tail.substr(0, dot));
    extension = ShortString(tail.substr(dot));
  }
}

}  // namespace kestra
