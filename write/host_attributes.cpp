#include "write/host_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "disk/attributes.h"

namespace kestra {

namespace {

constexpr const char* kXattrName = "user.DOSATTRIB";

// The text "0x" + hex at the start of the value; Samba may put a binary
// block behind it, after a zero byte.
std::uint16_t ParseStored(const char* value, ssize_t length) {
  std::string text(value, static_cast<std::size_t>(length));
  text = text.substr(0, text.find('\0'));
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
  char* end = nullptr;
  const unsigned long bits = std::strtoul(text.c_str() + 2, &end, 16);
  return static_cast<std::uint16_t>(bits & 0xFF);
}

std::uint16_t ReadStored(const std::string& path) {
  char value[256];
  const ssize_t length = getxattr(path.c_str(), kXattrName, value, sizeof value);
  return length > 0 ? ParseStored(value, length) : 0;
}

std::string StoredText(std::uint16_t bits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(bits));
  return text;
}

// Missing support is no failure; neither is removing what is not there.
bool XattrOutcome(int rc, bool removing) {
  if (rc == 0 || errno == ENOTSUP) return true;
  return removing && errno == ENODATA;
}

}  // namespace

bool IsReadOnlyFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0;
}

std::uint16_t HostAttributes(const std::string& path, const struct stat& st) {
  const std::uint16_t stored = ReadStored(path);
  if (S_ISDIR(st.st_mode)) {
    return static_cast<std::uint16_t>((stored & ~(kAttrVolume | kAttrDirectory)) | kAttrDirectory);
  }
  const std::uint16_t permission = IsReadOnlyFile(st) ? kAttrReadOnly : 0;
  return static_cast<std::uint16_t>((stored & ~(kAttrReadOnly | kAttrVolume | kAttrDirectory)) |
                                    permission);
}

std::uint16_t StoredAttributeBits(bool directory, std::uint16_t attributes) {
  // The whole attribute byte, as Samba stores it: read-only too (a file's
  // permission still decides it when read back), and a directory's own bit.
  const std::uint16_t kept = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
  return static_cast<std::uint16_t>((attributes & kept) | (directory ? kAttrDirectory : 0));
}

bool WriteStoredAttributes(const std::string& path, std::uint16_t bits) {
  if (bits == 0) return XattrOutcome(removexattr(path.c_str(), kXattrName), true);
  const std::string text = StoredText(bits);
  // Reading is cheaper than writing, and a file just created mostly holds
  // the value already.
  char value[16];
  const ssize_t length = getxattr(path.c_str(), kXattrName, value, sizeof value);
  if (length == static_cast<ssize_t>(text.size()) &&
      text.compare(0, text.size(), value, text.size()) == 0) {
    return true;
  }
  return XattrOutcome(setxattr(path.c_str(), kXattrName, text.data(), text.size(), 0), false);
}

bool WriteStoredAttributes(int fd, std::uint16_t bits) {
  if (bits == 0) return XattrOutcome(fremovexattr(fd, kXattrName), true);
  const std::string text = StoredText(bits);
  return XattrOutcome(fsetxattr(fd, kXattrName, text.data(), text.size(), 0), false);
}

}  // namespace kestra
