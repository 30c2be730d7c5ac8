/*
 * Brings both kinds of disk name to GB18030. UTF-16 units are first joined into code points and
 * then go through ConvertExact, with "_" for a character that fails; code page bytes go through
 * ConvertText, which keeps a failing byte as it is. Pure ASCII skips iconv on both routes.
 */
#include "text/unicode_names.h"

#include <algorithm>
#include <string>
#include <vector>

#include "text/ascii.h"
#include "text/iconv_text.h"

namespace kestra {

namespace {

constexpr char32_t kPadding = 0xFFFF;
constexpr char32_t kUnpaired = '_';

bool IsHighSurrogate(std::uint16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(std::uint16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

bool IsAsciiOnly(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::vector<char32_t> CodePoints(std::span<const std::uint16_t> units) {
  std::vector<char32_t> points;
  points.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint16_t u = units[i];
    if (u == 0 || u == kPadding) continue;
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // Each half carries ten bits: D83Dh and DE00h give 10000h + F400h + 200h = U+1F600. The
      // extra step of i then passes over the low half.
      points.push_back(0x10000 + ((char32_t{u} - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      points.push_back(kUnpaired);
    } else {
      points.push_back(u);
    }
  }
  return points;
}

}  // namespace

bool CodePage::IsInnerForm() const {
  // Folds a copy, so "cp936" matches too while name keeps its spelling for iconv.
  std::string folded = name;
  for (char& c : folded) c = UpperAscii(c);
  return folded == "CP936" || folded == "GBK" || folded == "936" || folded == "MS936" ||
         folded == "WINDOWS-936";
}

std::string InnerFromUtf16(std::span<const std::uint16_t> units) {
  const std::vector<char32_t> points = CodePoints(units);
  // Also true for a name with no code points left, which comes back empty.
  if (std::all_of(points.begin(), points.end(), [](char32_t c) { return c < 0x80; })) {
    return std::string(points.begin(), points.end());
  }
  // wchar_t is UTF-32 with glibc, and GB18030 holds every scalar value, so
  // one conversion normally takes the whole name.
  const std::wstring wide(points.begin(), points.end());
  const std::string_view raw(reinterpret_cast<const char*>(wide.data()),
                             wide.size() * sizeof(wchar_t));
  std::string inner;
  if (ConvertExact("GB18030", "WCHAR_T", raw, inner)) return inner;
  // ConvertExact fails as a whole, so the name is retried one character at a time to confine "_"
  // to those that cannot be converted.
  inner.clear();
  for (const wchar_t character : wide) {
    std::string bytes;
    const std::string_view one(reinterpret_cast<const char*>(&character), sizeof character);
    inner += ConvertExact("GB18030", "WCHAR_T", one, bytes) ? bytes : std::string(1, '_');
  }
  return inner;
}

std::string InnerFromCodePage(std::string_view bytes, const CodePage& code_page) {
  // Bytes below 80h are taken as the same characters in every code page, so they need no
  // conversion.
  if (code_page.IsInnerForm() || IsAsciiOnly(bytes)) return std::string(bytes);
  return ConvertText("GB18030", code_page.name.c_str(), bytes);
}

}  // namespace kestra
