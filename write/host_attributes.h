// DOS attributes of host files: read-only on a file is the owner's missing
// write permission; hidden, system, archive and read-only on a directory live
// in the extended attribute user.DOSATTRIB as "0x" + hex, as Samba and Wine
// keep them. Where the file system has no user xattrs those bits are left out.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace kestra {

// A regular file without owner write permission.
bool IsReadOnlyFile(const struct stat& st);

// The attributes of an existing regular file or directory (10h for a directory).
std::uint16_t HostAttributes(const std::string& path, const struct stat& st);

// The bits of attributes that the extended attribute holds for such an entry:
// read-only, hidden, system and archive, and 10h for a directory.
std::uint16_t StoredAttributeBits(bool directory, std::uint16_t attributes);

// Writes the stored bits (removes the xattr when there are none). True also
// where xattrs are not supported.
bool WriteStoredAttributes(const std::string& path, std::uint16_t bits);
bool WriteStoredAttributes(int fd, std::uint16_t bits);

}  // namespace kestra
