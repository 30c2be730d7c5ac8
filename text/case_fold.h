// Letters of any script compared without their case, as a user who types
// "café*" or "русский*" means them.
#pragma once

#include <string>
#include <string_view>

namespace kestra {

// text (UTF-8) with every letter in one case: Unicode's simple case
// mapping, each character to the lower case of its upper case (so "ς" and
// "σ" are one, "Σ" too). Bytes that are no UTF-8 character pass unchanged.
std::string FoldCase(std::string_view text);

}  // namespace kestra
