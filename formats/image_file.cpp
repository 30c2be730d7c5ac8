/*
 * Sizes an open file with two seeks, checking the flag after each.
 */
#include "formats/image_file.h"

#include "dosfile/flags.h"

namespace kestra {

bool ImageFileSize(DosHandle handle, std::int32_t& size) {
  std::int32_t end = 0;
  DosfSeek(handle, end, kSeekEnd);
  if (!DosfOk()) return false;
  std::int32_t start = 0;
  DosfSeek(handle, start, kSeekStart);
  if (!DosfOk()) return false;
  // Stored last, so a failed seek leaves the caller's size unchanged.
  size = end;
  return true;
}

}  // namespace kestra
