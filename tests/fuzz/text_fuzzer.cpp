// The input is a number byte and then a text (any length: a short string
// keeps the first 255 bytes that end between two characters). Every short-string helper runs on it
// and its result is checked against the same operation done on std::string, and SplitPath must give
// back parts that join to the trimmed path, with the separators and dots where they belong.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/short_string.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "text_fuzzer: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Fail(what);
}

// What a short string keeps of text: at most 255 bytes, ending between two
// characters; joining cuts only when the two do not fit.
std::string Kept(std::string_view text) {
  return std::string(text.substr(0, CharBoundaryAtMost(text, ShortString::kMaxLength)));
}
std::string Joined(const std::string& a, const std::string& b) {
  return a.size() + b.size() <= ShortString::kMaxLength ? a + b : Kept(a + b);
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// Positions of the backslashes that separate, as SplitPath reads them: the
// byte after a GBK lead byte belongs to its character.
bool HasSeparator(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsGbkLeadByte(c)) {
      ++i;
    } else if (c == '\\') {
      return true;
    }
  }
  return false;
}

void CheckParts(const ShortString& s, std::size_t n) {
  const std::string text = s.str();
  Check(LeftStr(s, n).view() == std::string_view(text).substr(0, n), "LeftStr");
  const std::string right = n >= text.size() ? text : text.substr(text.size() - n);
  Check(RightStr(s, n).view() == right, "RightStr");
  const std::size_t start = n % (text.size() + 2);
  const std::string mid =
      start < 1 || start > text.size() ? std::string() : text.substr(start - 1, n);
  Check(MidStr(s, start, n).view() == mid, "MidStr");
  Check(LastChar(s) == (text.empty() ? '\0' : text.back()), "LastChar");
}

void CheckCaseAndTrim(const ShortString& s) {
  std::string upper = s.str();
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  Check(UpperCaseAscii(s).view() == upper, "UpperCaseAscii");
  const std::string text = s.str();
  const std::size_t first = text.find_first_not_of(' ');
  const std::size_t last = text.find_last_not_of(' ');
  Check(TrimLeftSpaces(s).view() == (first == std::string::npos ? "" : text.substr(first)),
        "TrimLeftSpaces");
  Check(TrimRightSpaces(s).view() == (last == std::string::npos ? "" : text.substr(0, last + 1)),
        "TrimRightSpaces");
  Check(TrimSpaces(s).view() == Trimmed(text), "TrimSpaces");
}

void CheckRepeatAndPad(const ShortString& s, std::size_t n, std::uint32_t value) {
  std::string repeated;
  for (std::size_t i = 0; i < n && repeated.size() < ShortString::kMaxLength && !s.empty(); ++i) {
    repeated = Joined(repeated, s.str());
  }
  Check(RepeatStr(s, n).view() == repeated, "RepeatStr");
  const std::string digits = std::to_string(value);
  std::string padded = digits.size() >= n ? digits : std::string(n - digits.size(), '0') + digits;
  padded.resize(std::min(padded.size(), ShortString::kMaxLength));
  Check(ZeroPad(value, n).view() == padded, "ZeroPad");
}

// There and back through the zero-terminated form keeps everything before
// the first zero byte; any buffer read as zero-terminated gives at most 255
// bytes and no zero among them.
void CheckZeroTerminated(const ShortString& s, const std::uint8_t* data, std::size_t size) {
  ShortString copy = s;
  ToZeroTerminated(copy.Buffer());
  Check(copy.Buffer()[s.size()] == 0, "ToZeroTerminated: no zero after the text");
  FromZeroTerminated(copy.Buffer());
  const std::string text = s.str();
  Check(copy.view() == std::string_view(text).substr(0, text.find('\0')), "zero-terminated trip");

  ShortString raw;
  for (std::size_t i = 0; i < raw.Buffer().size(); ++i) {
    raw.Buffer()[i] = i < size ? data[i] : 0xAA;
  }
  FromZeroTerminated(raw.Buffer());
  Check(raw.view().find('\0') == std::string_view::npos, "FromZeroTerminated kept a zero");
}

void CheckSplitPath(const ShortString& path) {
  ShortString drive;
  ShortString directory;
  ShortString name;
  ShortString extension;
  SplitPath(path, drive, directory, name, extension);
  const std::string trimmed = Trimmed(path.view());
  Check((drive + directory + name + extension).view() == trimmed, "SplitPath lost bytes");
  Check(drive.empty() || (LastChar(drive) == ':' && drive.view().find(':') == drive.size() - 1),
        "SplitPath: drive is not up to its first colon");
  Check(!HasSeparator(name.view()) && !HasSeparator(extension.view()),
        "SplitPath: a separator after the directory");
  Check(directory.empty() || HasSeparator(directory.view()),
        "SplitPath: directory without a separator");
  Check(extension.empty() ||
            (extension[0] == '.' && extension.view().find('.', 1) == std::string_view::npos),
        "SplitPath: extension is not from the last dot");
  // The name part is taken as its own path by the callers (/D, /C): it must
  // split to itself again when it holds no dot, colon or outer blank.
  const std::string_view bare = name.view();
  if (bare.find_first_of(".: ") == std::string_view::npos && !bare.empty()) {
    ShortString d2, dir2, n2, e2;
    SplitPath(name, d2, dir2, n2, e2);
    Check(n2 == name && d2.empty() && dir2.empty() && e2.empty(), "SplitPath of a name part");
  }
  // The path is taken by value: an output may be the same variable.
  ShortString same = path;
  SplitPath(same, drive, directory, same, extension);
  Check(same == name, "SplitPath into its own argument");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const ShortString s(text);
  Check(s.size() <= ShortString::kMaxLength &&
            s.size() + 3 >= std::min(text.size(), ShortString::kMaxLength),
        "ShortString cut");
  Check(s.view() == Kept(text), "ShortString bytes");

  ShortString joined = s;
  joined += s;
  Check(joined.view() == Joined(s.str(), s.str()), "Append");

  CheckParts(s, n);
  CheckCaseAndTrim(s);
  const std::uint32_t value =
      size >= 5 ? static_cast<std::uint32_t>(data[1] | data[2] << 8 | data[3] << 16 | data[4] << 24)
                : static_cast<std::uint32_t>(n);
  CheckRepeatAndPad(s, n, value);
  CheckZeroTerminated(s, data + 1, size - 1);
  CheckSplitPath(s);
  return 0;
}

}  // namespace kestra
