// The input is one directory buffer. Both walks decode it (with and without
// long names); every name found must stay one safe host component. Read with
// a code page that decodes every byte (CP437), every name must also reach
// the host as valid UTF-8: long names always do, and so do short names
// whose bytes the code page knows. The
// buffer is cut to whole entries and copied, so that AddressSanitizer sees a
// read of the partial entry at the end as the overflow it would be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dosfile/host_path.h"
#include "fat/dir_entry.h"
#include "fat/fat_volume.h"
#include "fat/host_name.h"
#include "host/codepage.h"
#include "text/utf8.h"

namespace kestra {

namespace {

// A name the extraction would use must name exactly one entry right inside
// the current directory, as the file services parse it and as the host sees it.
void CheckHostComponent(const std::string& image_name) {
  const std::string safe = SafeHostComponent(image_name);
  if (safe.empty()) return;
  DosPathParts parts;
  if (!ParseDosPath(safe, parts)) abort();
  if (parts.absolute || parts.components.size() != 1) abort();
  const std::string host = GbkToHost(parts.components[0]);
  if (host.empty() || host == "." || host == "..") abort();
  if (host.find('/') != std::string::npos || host.find('\0') != std::string::npos) abort();
}

void CheckUtf8(const std::string& image_name) {
  const std::string safe = SafeHostComponent(image_name);
  if (!safe.empty() && !IsValidUtf8(GbkToHost(safe))) abort();
}

void Walk(const std::vector<std::uint8_t>& buffer, bool long_names) {
  std::size_t found = 0;
  WalkDirectoryBuffer(buffer, NameRules{long_names, {}}, [&](const DirEntry& entry) {
    ++found;
    CheckHostComponent(entry.name);
    CheckHostComponent(entry.short_name.str());
  });
  WalkDirectoryBuffer(buffer, NameRules{long_names, CodePage{"CP437"}}, [&](const DirEntry& entry) {
    CheckHostComponent(entry.name);
    CheckUtf8(entry.name);
    CheckUtf8(entry.short_name.str());
  });
  // Every entry the walk reports is one entry of the buffer.
  if (found > buffer.size() / kDirEntryBytes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::size_t whole = size - size % kDirEntryBytes;
  const std::vector<std::uint8_t> buffer(data, data + whole);
  Walk(buffer, true);
  Walk(buffer, false);
  return 0;
}

}  // namespace kestra
