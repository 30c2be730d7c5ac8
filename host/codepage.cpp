#include "host/codepage.h"

#include "text/iconv_text.h"

namespace kestra {

namespace {

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::string GbkToHost(std::string_view program_text) {
  if (IsAscii(program_text)) return std::string(program_text);
  return ConvertText("UTF-8", "GB18030", program_text);
}

std::string HostToGbk(std::string_view host_text) {
  if (IsAscii(host_text)) return std::string(host_text);
  return ConvertText("GB18030", "UTF-8", host_text);
}

}  // namespace kestra
