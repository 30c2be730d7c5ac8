#include "host/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

namespace kestra {

namespace {

// One iconv conversion that copies undecodable bytes through instead of failing.
std::string Convert(const char* to, const char* from, std::string_view input) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open fails with (iconv_t)-1.
  if (reinterpret_cast<std::intptr_t>(cd) == -1) return std::string(input);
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
  iconv_close(cd);
  return output;
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string GbkToHost(std::string_view program_text) {
  if (IsAscii(program_text)) return std::string(program_text);
  return Convert("UTF-8", "GB18030", program_text);
}

std::string HostToGbk(std::string_view host_text) {
  if (IsAscii(host_text)) return std::string(host_text);
  return Convert("GB18030", "UTF-8", host_text);
}

}  // namespace kestra
