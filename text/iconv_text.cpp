#include "text/iconv_text.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace kestra {

namespace {

// iconv_open fails with (iconv_t)-1.
bool Opened(iconv_t cd) {
  return reinterpret_cast<std::intptr_t>(cd) != -1;
}

// input through cd, a byte it cannot take passed on as it is.
std::string ConvertPassingThrough(iconv_t cd, std::string_view input) {
  std::string output;
  output.reserve(input.size() * 2 + 4);
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char chunk[256];
  while (in_left > 0) {
    char* out = chunk;
    size_t out_left = sizeof chunk;
    const size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
    output.append(chunk, static_cast<size_t>(out - chunk));
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: this byte is no valid character; keep it as it is.
    output.push_back(*in);
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return output;
}

}  // namespace

std::string ConvertText(const char* to, const char* from, std::string_view input) {
  iconv_t cd = iconv_open(to, from);
  if (!Opened(cd)) return std::string(input);
  std::string output = ConvertPassingThrough(cd, input);
  iconv_close(cd);
  return output;
}

TextConverter::TextConverter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}

TextConverter::~TextConverter() {
  if (Opened(cd_)) iconv_close(cd_);
}

TextConverter::TextConverter(TextConverter&& other) noexcept : cd_(other.cd_) {
  // iconv_open's own value for no descriptor.
  other.cd_ = reinterpret_cast<iconv_t>(std::intptr_t{-1});  // NOLINT(performance-no-int-to-ptr)
}

bool TextConverter::Known() const {
  return Opened(cd_);
}

std::string TextConverter::Convert(std::string_view input) {
  if (!Opened(cd_)) return std::string(input);
  // A conversion that failed half-way leaves its state behind.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  return ConvertPassingThrough(cd_, input);
}

bool TextConverter::Exact(std::string_view input, std::string& output) {
  if (!Opened(cd_)) return false;
  // A conversion that failed half-way leaves its state behind.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  std::string converted;
  char* in = const_cast<char*>(input.data());
  size_t in_left = input.size();
  char chunk[256];
  while (in_left > 0) {
    char* out = chunk;
    size_t out_left = sizeof chunk;
    const size_t rc = iconv(cd_, &in, &in_left, &out, &out_left);
    converted.append(chunk, static_cast<size_t>(out - chunk));
    if (rc != static_cast<size_t>(-1)) break;
    if (errno != E2BIG) return false;
  }
  output = std::move(converted);
  return true;
}

bool ConvertExact(const char* to, const char* from, std::string_view input, std::string& output) {
  return TextConverter(to, from).Exact(input, output);
}

bool KnownCharacterSet(const std::string& name) {
  if (name.empty()) return false;
  iconv_t cd = iconv_open("GB18030", name.c_str());
  if (!Opened(cd)) return false;
  iconv_close(cd);
  return true;
}

}  // namespace kestra
