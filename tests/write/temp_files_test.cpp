#include "write/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/file_handles.h"
#include "report/classic_paths.h"
#include "tests/support/host_files_fixture.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// Sets or unsets environment variables for one test, and restores them.
class ScopedEnvironment {
 public:
  void Set(const std::string& name, const std::optional<std::string>& value) {
    const char* before = std::getenv(name.c_str());
    saved_.push_back({name, before ? std::optional<std::string>(before) : std::nullopt});
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using TempFilesTest = HostServicesTest;

struct TempDirCase {
  const char* label;
  std::optional<std::string> tmp, lower_tmp, temp, tmpdir;
  std::string expected;  // below the test's directory; "(tmp)" for the system's /tmp
  // Where the values are read as host paths, when that differs.
  std::optional<std::string> host_expected = std::nullopt;
};

std::string Absolute(const fs::path& dir, const std::string& expected) {
  return expected == "(tmp)" ? fs::canonical("/tmp").string()
                             : fs::canonical(dir / expected).string();
}

// TMP, TEMP, TMPDIR, then /tmp: the first that is a directory kestra may
// write into. Values are read as host paths, or as the classic command line
// reads paths, relative to the test's directory, and given back as absolute
// host paths.
TEST_F(TempFilesTest, TempDirTakesTheFirstWritableOfTmpTempTmpdirAndTmp) {
  fs::create_directory(Dir() / "T1");
  fs::create_directory(Dir() / "T2");
  fs::create_directory(Dir() / "T3");
  WriteFile("F", "a file");
  const std::string long_value = "/" + std::string(300, 'd');
  // A directory whose whole path is far past 255 bytes is a directory too.
  const std::string deep = std::string(200, 'a') + "/" + std::string(200, 'b');
  fs::create_directories(Dir() / deep);
  const TempDirCase cases[] = {
      {"TMP wins", "T1", std::nullopt, "T2", "T3", "T1"},
      {"empty TMP gives TEMP", "", std::nullopt, "T2", "T3", "T2"},
      {"TMP in any case", std::nullopt, "T1", "T2", std::nullopt, "T1"},
      {"a classic path", "T1\\", std::nullopt, std::nullopt, std::nullopt, "T1", "(tmp)"},
      {"letters folded", "t2", std::nullopt, std::nullopt, std::nullopt, "T2", "(tmp)"},
      {"a missing one long past 255 bytes", long_value, std::nullopt, "T2", std::nullopt, "T2"},
      {"one past 255 bytes", deep, std::nullopt, "T2", std::nullopt, deep},
      {"TMP names no directory", "MISSING", std::nullopt, "T2", std::nullopt, "T2"},
      {"TMP names a file", "F", std::nullopt, std::nullopt, "T3", "T3"},
      {"TMPDIR after TEMP", std::nullopt, std::nullopt, "", "T3", "T3"},
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "(tmp)"},
  };
  for (const TempDirCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnvironment environment;
    environment.Set("TMP", c.tmp);
    environment.Set("tmp", c.lower_tmp);
    environment.Set("TEMP", c.temp);
    environment.Set("Temp", std::nullopt);
    environment.Set("TMPDIR", c.tmpdir);
    EXPECT_EQ(ClassicTempDirectory(), Absolute(Dir(), c.expected));
    EXPECT_EQ(TempDirectory(), Absolute(Dir(), c.host_expected.value_or(c.expected)));
  }
}

TEST_F(TempFilesTest, CreateTempMakesNewEmptyFilesWithoutANameOpenForReadingAndWriting) {
  fs::create_directory(Dir() / "spool");
  for (int i = 0; i < 2; ++i) {
    auto temp = CreateTempFile((Dir() / "spool").string());
    ASSERT_TRUE(temp);
    // Nothing stands in the directory for it, however the run ends.
    EXPECT_EQ(temp->path, (Dir() / "spool").string());
    EXPECT_TRUE(fs::is_empty(Dir() / "spool"));
    EXPECT_EQ(pwrite(temp->handle, "hello", 5, 0), 5);
    char back[8] = {};
    EXPECT_EQ(pread(temp->handle, back, sizeof back, 0), 5);
    EXPECT_EQ(std::string(back), "hello");
    EXPECT_TRUE(RemoveTempFile(*temp));
    EXPECT_EQ(fcntl(temp->handle, F_GETFD), -1) << "the handle was not closed";
  }
}

TEST_F(TempFilesTest, FailuresLeaveTheDirectoryAlone) {
  WriteFile("plain.txt", "x");
  struct Case {
    const char* label;
    std::string directory;
    int error;
  } cases[] = {
      {"missing directory", (Dir() / "no/such/place").string(), ENOENT},
      {"a file, not a directory", (Dir() / "plain.txt").string(), ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CreateTempFile(c.directory).error(), c.error);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 1);
}

TEST_F(TempFilesTest, UnwritableDirectoryFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  fs::create_directory(Dir() / "locked");
  fs::permissions(Dir() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(CreateTempFile((Dir() / "locked").string()).error(), EACCES);
  fs::permissions(Dir() / "locked", fs::perms::owner_all);
}

}  // namespace

}  // namespace kestra
