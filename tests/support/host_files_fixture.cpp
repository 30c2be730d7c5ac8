#include "tests/support/host_files_fixture.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kestra {

void HostServicesTest::SetUp() {
  TempDirTest::SetUp();
}

void HostServicesTest::TearDown() {
  TempDirTest::TearDown();
}

bool HostServicesTest::HaveUserXattrs() const {
  const std::string probe = (Dir() / ".xattr-probe").string();
  WriteFile(".xattr-probe", "");
  const bool works = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  std::remove(probe.c_str());
  return works;
}

std::string HostServicesTest::StoredAttributes(const std::string& relative) const {
  char value[256];
  const ssize_t n = getxattr((Dir() / relative).c_str(), "user.DOSATTRIB", value, sizeof value);
  return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

void HostServicesTest::SetStoredAttributes(const std::string& relative,
                                           const std::string& text) const {
  ASSERT_EQ(setxattr((Dir() / relative).c_str(), "user.DOSATTRIB", text.data(), text.size(), 0), 0);
}

unsigned HostServicesTest::Permissions(const std::string& relative) const {
  struct stat st;
  if (stat((Dir() / relative).c_str(), &st) != 0) return ~0u;
  return st.st_mode & 07777;
}

std::string Printable(std::string_view text) {
  if (text.empty()) return "(empty)";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::strchr(" ._:*?/-", c) != nullptr) {
      shown += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "{%02X}", byte);
      shown += hex;
    }
  }
  return shown;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) {
    had_zone_ = true;
    previous_ = old;
  }
  setenv("TZ", zone, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (had_zone_) {
    setenv("TZ", previous_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace kestra
