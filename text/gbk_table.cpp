/*
 * Looks up a code unit's two GBK bytes by direct index: U+4E01 gives k = 1, so bytes 2 and 3.
 */
#include "text/gbk_table.h"

namespace kestra {

ShortString UnicodeToGbk(std::uint16_t code_unit) {
  if (code_unit < kGbkTableFirst || code_unit > kGbkTableLast) return ShortString();
  const std::size_t k = code_unit - kGbkTableFirst;
  const char pair[2] = {static_cast<char>(GbkTable[2 * k]), static_cast<char>(GbkTable[2 * k + 1])};
  return ShortString(std::string_view(pair, 2));
}

}  // namespace kestra
