// What a zip archive's PPMd members would need in memory, read from its
// central directory before libarchive unpacks anything: PPMd allocates its
// model at the size the member's first bytes state (up to 256 MB), however
// little data follows.
#pragma once

#include <cstdint>
#include <optional>

namespace kestra {

// The most memory any PPMd member of the zip archive open on fd states it
// needs, in bytes; 0 when it has none. Nothing when the file is no zip
// archive or its directory cannot be read here: libarchive then decides.
std::optional<std::uint64_t> ZipLargestPpmdMemory(int fd);

}  // namespace kestra
