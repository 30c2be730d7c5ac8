// Text crossing the boundary between the program (code page 936 bytes) and
// Linux (UTF-8 names and terminal text).
#pragma once

#include <string>
#include <string_view>

namespace kestra {

// Program bytes to UTF-8. Decoded as GB18030, the superset of GBK; a byte that
// does not start a valid sequence is passed on unchanged.
std::string GbkToHost(std::string_view program_text);

// UTF-8 to program bytes through GB18030, so every host name comes back to the
// same host name; a byte that is not valid UTF-8 is passed on unchanged.
std::string HostToGbk(std::string_view host_text);

}  // namespace kestra
