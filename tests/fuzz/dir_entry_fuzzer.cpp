// The input is one directory buffer. The walk decodes it twice (in CP936 and
// in CP437); every name found must stay one safe host component. Read with
// a code page that decodes every byte (CP437), every name must also be valid
// UTF-8: long names always are, and so are short names whose bytes the code
// page knows. The
// buffer is cut to whole entries and copied, so that AddressSanitizer sees a
// read of the partial entry at the end as the overflow it would be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fat/dir_entry.h"
#include "fat/fat_volume.h"
#include "text/utf8.h"
#include "write/host_name.h"

namespace kestra {

namespace {

// A name the extraction would use must name exactly one entry right inside
// the directory it is made in, on this host and on a DOS one.
void CheckHostComponent(const std::string& image_name) {
  const std::string safe = SafeHostComponent(image_name);
  if (safe.empty()) return;
  if (safe == "." || safe == "..") abort();
  if (safe.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos) abort();
}

void CheckUtf8(const std::string& image_name) {
  if (!IsValidUtf8(image_name)) abort();
  const std::string safe = SafeHostComponent(image_name);
  if (!safe.empty() && !IsValidUtf8(safe)) abort();
}

void Walk(const std::vector<std::uint8_t>& buffer) {
  std::size_t found = 0;
  WalkDirectoryBuffer(buffer, NameRules{}, [&](const DirEntry& entry) {
    ++found;
    CheckHostComponent(entry.name);
    CheckHostComponent(entry.short_name);
  });
  WalkDirectoryBuffer(buffer, NameRules{CodePage{"CP437"}}, [&](const DirEntry& entry) {
    CheckHostComponent(entry.name);
    CheckUtf8(entry.name);
    CheckUtf8(entry.short_name);
  });
  // Every entry the walk reports is one entry of the buffer.
  if (found > buffer.size() / kDirEntryBytes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t whole = size - size % kDirEntryBytes;
  const std::vector<std::uint8_t> buffer(data, data + whole);
  Walk(buffer);
  return 0;
}

}  // namespace kestra
