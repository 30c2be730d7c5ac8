// Conversions between character sets through the C library's iconv, the one
// place that calls it.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

namespace kestra {

// One conversion opened once, for many short texts of the same sets (the
// names of one disk): opening a converter costs more than converting a name.
class TextConverter {
 public:
  TextConverter(const char* to, const char* from);
  ~TextConverter();
  TextConverter(TextConverter&& other) noexcept;
  TextConverter& operator=(TextConverter&&) = delete;
  TextConverter(const TextConverter&) = delete;
  TextConverter& operator=(const TextConverter&) = delete;

  // Whether iconv knows both sets.
  bool Known() const;
  // input converted exactly, or false (output untouched) when any part of it
  // cannot be converted or the sets are unknown.
  bool Exact(std::string_view input, std::string& output);
  // input converted as ConvertText converts it.
  std::string Convert(std::string_view input);

 private:
  iconv_t cd_;
};

// input (in the set from) converted into the set to. A byte that does not
// start a valid character of from, or whose character to cannot hold, is
// passed on unchanged, so no text is ever lost on the way. With a set iconv
// does not know, input comes back as it is.
std::string ConvertText(const char* to, const char* from, std::string_view input);

// input converted exactly, or false (nothing is passed through) when any
// part of it cannot be converted or the sets are unknown.
bool ConvertExact(const char* to, const char* from, std::string_view input, std::string& output);

// Whether iconv can convert from the named set into GB18030.
bool KnownCharacterSet(const std::string& name);

}  // namespace kestra
