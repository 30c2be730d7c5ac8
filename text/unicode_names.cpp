/*
 * Decodes names into UTF-8, from UTF-16 units by its own arithmetic and from code page bytes
 * through iconv. Utf8FromCodePage opens a converter for each call that needs one, CodePageNames
 * keeps one until the page changes, and ShortNameDecoder refuses bytes that the other two pass
 * through. All three leave ASCII text out of iconv and read CP936 as GB18030.
 */
#include "text/unicode_names.h"

#include <array>
#include <string>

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

bool IsGbkName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = UpperAscii(c);
  return folded == "CP936" || folded == "GBK" || folded == "936" || folded == "MS936" ||
         folded == "WINDOWS-936";
}

// Writes c's one to four bytes at out and returns the place after them.
char* PutUtf8(char* out, char32_t c) {
  // There is no range check: the caller provides four free bytes and a c of at most 10FFFFh.
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// GB18030 reads every GBK pair as CP936 does, and more.
const char* DecodedAs(const CodePage& code_page) {
  // The pointer may lead into code_page.name, so it must be used while that string is alive and
  // unchanged.
  return IsGbkName(code_page.name) ? "GB18030" : code_page.name.c_str();
}

}  // namespace

std::string Utf8FromUtf16(std::span<const std::uint16_t> units) {
  // Gathered on the stack and appended a piece at a time: a name is made
  // with one allocation at most, and its size is what it holds.
  std::string name;
  std::array<char, 256> piece;
  char* out = piece.data();
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Flushes once fewer than four bytes, the longest character, are free: at offset 252 one still
    // fits, at 253 it might not.
    if (out > piece.data() + piece.size() - 4) {
      name.append(piece.data(), out);
      out = piece.data();
    }
    const std::uint16_t u = units[i];
    // Skips, does not stop: units after a zero are still decoded.
    if (u == 0 || u == kPadding) continue;
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      // D83Dh DE00h gives 10000h + (3Dh << 10) + 200h = 1F600h. The extra step of i keeps the low
      // half from being read again as unpaired.
      out = PutUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      out = PutUtf8(out, kUnpaired);
    } else {
      out = PutUtf8(out, u);
    }
  }
  name.append(piece.data(), out);
  return name;
}

std::string Utf8FromCodePage(std::string_view bytes, const CodePage& code_page) {
  if (IsAsciiText(bytes)) return std::string(bytes);
  return ConvertText("UTF-8", DecodedAs(code_page), bytes);
}

std::string CodePageNames::Utf8(std::string_view bytes, const CodePage& code_page) {
  if (IsAsciiText(bytes)) return std::string(bytes);
  // The converter is tested as well as the name, because copy assignment drops it but leaves
  // opened_for_ as it was.
  if (!converter_ || opened_for_ != code_page.name) {
    converter_.reset();
    converter_.emplace("UTF-8", DecodedAs(code_page));
    // Recorded even if iconv does not know the page, so the open is not tried again for each name;
    // Convert then returns the bytes unchanged.
    opened_for_ = code_page.name;
  }
  return converter_->Convert(bytes);
}

ShortNameDecoder::ShortNameDecoder(const CodePage& code_page)
    : converter_("UTF-8", DecodedAs(code_page)) {}

bool ShortNameDecoder::Decode(std::string_view bytes, std::string& utf8) {
  // Comes before the ASCII shortcut, so an unknown page fails for ASCII names too.
  if (!Known()) return false;
  if (IsAsciiText(bytes)) {
    utf8 = std::string(bytes);
    return true;
  }
  return converter_.Exact(bytes, utf8);
}

}  // namespace kestra
