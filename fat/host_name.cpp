#include "fat/host_name.h"

#include <cstdint>

#include "text/gbk_bytes.h"

namespace kestra {

namespace {

// Bytes that would split the name into path parts, or name a drive, on the
// way through the file services; control bytes have no place in a host name.
bool IsUnsafeByte(std::uint8_t c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':';
}

}  // namespace

std::string SafeHostComponent(std::string_view image_name) {
  std::string safe;
  const std::size_t n = image_name.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<std::uint8_t>(image_name[i]);
    if (GbkPairBytes(image_name, i) == 2) {
      // One Chinese character; its second byte may be 5Ch without being a "\".
      safe.push_back(static_cast<char>(c));
      safe.push_back(image_name[++i]);
    } else {
      safe.push_back(IsUnsafeByte(c) ? '_' : static_cast<char>(c));
    }
  }
  // Blanks around a name are ignored by path parsing, so " .. " is ".." too.
  const std::size_t first = safe.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::string bare = safe.substr(first, safe.find_last_not_of(' ') - first + 1);
  if (bare == "." || bare == "..") return std::string();
  return safe;
}

}  // namespace kestra
