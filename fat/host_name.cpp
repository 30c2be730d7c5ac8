#include "fat/host_name.h"

#include <cstdint>

#include "text/gbk_bytes.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

// Bytes that would split the name into path parts, or name a drive, on the
// way through the file services; control bytes have no place in a host name.
bool IsUnsafeByte(std::uint8_t c) {
  return c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':';
}

}  // namespace

ShortString SafeHostComponent(const ShortString& image_name) {
  ShortString safe;
  const std::size_t n = image_name.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<std::uint8_t>(image_name[i]);
    if (GbkPairBytes(image_name.view(), i) == 2) {
      // One Chinese character; its second byte may be 5Ch without being a "\".
      safe.PushBack(static_cast<char>(c));
      safe.PushBack(image_name[++i]);
    } else {
      safe.PushBack(IsUnsafeByte(c) ? '_' : static_cast<char>(c));
    }
  }
  // Blanks around a name are ignored by path parsing, so " .. " is ".." too.
  const ShortString bare = TrimSpaces(safe);
  if (bare.empty() || bare.view() == "." || bare.view() == "..") return ShortString();
  return safe;
}

}  // namespace kestra
