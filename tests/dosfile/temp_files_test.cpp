#include "dosfile/temp_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dosfile/directories.h"
#include "dosfile/file_handles.h"
#include "dosfile/flags.h"
#include "tests/dosfile/dosfile_test.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

std::string DosForm(const fs::path& path) {
  std::string text = fs::canonical(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return "C:" + text;
}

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

using TempFilesTest = DosfileTest;

struct TempDirCase {
  const char* label;
  std::optional<std::string> tmp, lower_tmp, temp;
  std::string expected;  // "(cwd)" for the current directory's DOS form
};

TEST_F(TempFilesTest, TempDirTakesTmpThenTempThenTheCurrentDirectory) {
  const std::string long_value = "/" + std::string(300, 'd');
  const TempDirCase cases[] = {
      {"TMP wins", "C:\\T1", std::nullopt, "C:\\T2", "C:\\T1"},
      {"empty TMP gives TEMP", "", std::nullopt, "C:\\T2", "C:\\T2"},
      {"TMP in any case", std::nullopt, "/var/tmp", "C:\\T2", "/var/tmp"},
      {"values unchanged", " C:\\T1\\ ", std::nullopt, std::nullopt, " C:\\T1\\ "},
      {"too long is passed over", long_value, std::nullopt, "C:\\T2", "C:\\T2"},
      {"neither", std::nullopt, std::nullopt, "", "(cwd)"},
  };
  for (const TempDirCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnvironment environment;
    environment.Set("TMP", c.tmp);
    environment.Set("tmp", c.lower_tmp);
    environment.Set("TEMP", c.temp);
    environment.Set("Temp", std::nullopt);
    ShortString directory = "unchanged";
    DosfTempDir(directory);
    EXPECT_EQ(directory.str(), c.expected == "(cwd)" ? DosForm(Dir()) : c.expected);
  }
}

TEST_F(TempFilesTest, TempDirAtTheRootIsTheDriveAlone) {
  ScopedEnvironment environment;
  environment.Set("TMP", std::nullopt);
  environment.Set("TEMP", std::nullopt);
  ASSERT_EQ(chdir("/"), 0);
  ShortString directory;
  DosfTempDir(directory);
  EXPECT_EQ(directory.str(), "C:\\");
}

TEST_F(TempFilesTest, CreateTempMakesNewEmptyFilesOpenForReadingAndWriting) {
  fs::create_directory(Dir() / "spool");
  ShortString names[2];
  for (ShortString& name : names) {
    DosHandle handle = 0;
    DosfLastOk = false;
    DosfCreateTemp("spool", name, handle, 0);
    ASSERT_TRUE(DosfOk());
    ASSERT_EQ(name.str().rfind(DosForm(Dir() / "spool") + "\\", 0), 0u) << name.str();
    std::uint32_t count = 5;
    DosfWrite(handle, count, "hello");
    std::int32_t position = 0;
    DosfSeek(handle, position, kSeekStart);
    char back[8] = {};
    count = sizeof back;
    DosfRead(handle, count, back);
    EXPECT_EQ(std::string(back, count), "hello");
    DosfClose(handle);
  }
  EXPECT_NE(names[0].str(), names[1].str());
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir() / "spool"), fs::directory_iterator()), 2);
  DosfDelete(names[0]);
  EXPECT_TRUE(DosfOk());
}

TEST_F(TempFilesTest, DirectoryAndNameMayBeOneVariable) {
  ShortString name = "C:" + Dir().string();
  DosHandle handle = 0;
  DosfCreateTemp(name, name, handle, 0);
  ASSERT_TRUE(DosfOk());
  EXPECT_TRUE(fs::is_regular_file(fs::canonical(Dir()) / name.str().substr(name.size() - 12)));
  DosfClose(handle);
}

TEST_F(TempFilesTest, FailuresLeaveNameHandleAndDirectoryAlone) {
  WriteFile("plain.txt", "x");
  const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b');
  fs::create_directories(Dir() / deep);
  struct Case {
    const char* label;
    std::string directory;
  } cases[] = {
      {"missing directory", "C:\\no\\such\\place"},
      {"a file, not a directory", "plain.txt"},
      {"full name too long for a short string", deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ShortString name = "before";
    DosHandle handle = 77;
    DosfLastOk = true;
    DosfCreateTemp(c.directory, name, handle, 0);
    EXPECT_FALSE(DosfOk());
    EXPECT_EQ(name.str(), "before");
    EXPECT_EQ(handle, 77);
  }
  EXPECT_TRUE(fs::is_empty(Dir() / deep));
}

TEST_F(TempFilesTest, UnwritableDirectoryFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  fs::create_directory(Dir() / "locked");
  fs::permissions(Dir() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  ShortString name;
  DosHandle handle = 0;
  DosfCreateTemp("locked", name, handle, 0);
  EXPECT_FALSE(DosfOk());
  fs::permissions(Dir() / "locked", fs::perms::owner_all);
}

// In a child process: create a temporary file, optionally replace it by
// another file of the same name, then die of signal_number. Returns how the
// child ended.
int ChildDiesWithTempFile(int signal_number, bool replace_first) {
  const pid_t child = fork();
  if (child == 0) {
    ShortString name;
    DosHandle handle = 0;
    DosfCreateTemp(".", name, handle, 0);
    if (!DosfOk()) _exit(3);
    if (replace_first) {
      DosfDelete(name);
      DosfClose(handle);
      std::string host = name.str().substr(2);
      std::replace(host.begin(), host.end(), '\\', '/');
      const int other = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (other < 0) _exit(4);
    }
    raise(signal_number);
    _exit(5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(TempFilesTest, FatalSignalsRemoveTheTemporaryFileButNoOtherFile) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    for (const bool replace_first : {false, true}) {
      SCOPED_TRACE(replace_first ? "replaced by another file" : "still ours");
      fs::remove_all(Dir() / "run");
      fs::create_directory(Dir() / "run");
      ASSERT_EQ(chdir((Dir() / "run").c_str()), 0);
      const int status = ChildDiesWithTempFile(signal_number, replace_first);
      ASSERT_EQ(chdir(Dir().c_str()), 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), signal_number);
      EXPECT_EQ(fs::is_empty(Dir() / "run"), !replace_first);
    }
  }
}

}  // namespace

}  // namespace kestra
