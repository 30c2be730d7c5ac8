// The fixture of the file-service tests: a fresh current directory, and the
// transitional flags back at their start-up values around every test.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace kestra {

class HostServicesTest : public TempDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Whether files in the test directory take user extended attributes.
  bool HaveUserXattrs() const;
  // The text of user.DOSATTRIB of a file ("" when it has none).
  std::string StoredAttributes(const std::string& relative) const;
  void SetStoredAttributes(const std::string& relative, const std::string& text) const;
  // The permission bits of a file.
  unsigned Permissions(const std::string& relative) const;
};

// Text for test names: bytes that could upset ctest as {XX}, "(empty)" for "".
std::string Printable(std::string_view text);

// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_zone_ = false;
  std::string previous_;
};

}  // namespace kestra
