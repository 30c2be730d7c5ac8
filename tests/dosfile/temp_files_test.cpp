/*
 * Checks how the directory for temporary files is chosen, how new files in it are named and
 * opened, which errors come back, and what happens to files still alive when a signal ends the
 * process. DosfCreateTemp gives an open handle together with a full DOS name; DosfClose takes the
 * first and DosfDelete the second, and only a deleted file stops counting against
 * kTempFilesAtOnce. The signal test forks, since the process that owns the files has to die for
 * the clean-up to be seen.
 */
#include "dosfile/temp_files.h"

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

#include "dosfile/directories.h"
#include "dosfile/file_handles.h"
#include "tests/dosfile/dosfile_test.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// canonical resolves links and needs an existing path, so create the directory first.
// "/tmp/t/spool" becomes "C:\tmp\t\spool".
std::string DosForm(const fs::path& path) {
  std::string text = fs::canonical(path).string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return "C:" + text;
}

// Sets or unsets environment variables for one test, and restores them.
class ScopedEnvironment {
 public:
  // An empty optional removes the variable, which is not the same as setting it to "". The old
  // value is copied before the change, because setenv may make the pointer from getenv invalid.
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
    // Newest first, so that a name set twice ends with the value it had before the first Set.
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
  // std::nullopt leaves the variable unset; "" sets it to nothing. lower_tmp is the value of a
  // variable spelled "tmp".
  std::optional<std::string> tmp, lower_tmp, temp, tmpdir;
  std::string expected;  // "(tmp)" for the system's C:\tmp
};

// TMP, TEMP, TMPDIR, then /tmp: the first that is a directory kestra may
// write into. Values are relative to the test's directory and given back as
// they are.
TEST_F(TempFilesTest, TempDirTakesTheFirstWritableOfTmpTempTmpdirAndTmp) {
  fs::create_directory(Dir() / "T1");
  fs::create_directory(Dir() / "T2");
  fs::create_directory(Dir() / "T3");
  WriteFile("F", "a file");
  // 301 bytes, more than the short string that carries the result can hold.
  const std::string long_value = "/" + std::string(300, 'd');
  const TempDirCase cases[] = {
      {"TMP wins", "T1", std::nullopt, "T2", "T3", "T1"},
      {"empty TMP gives TEMP", "", std::nullopt, "T2", "T3", "T2"},
      {"TMP in any case", std::nullopt, "T1", "T2", std::nullopt, "T1"},
      {"values unchanged", "T1\\", std::nullopt, std::nullopt, std::nullopt, "T1\\"},
      {"too long is passed over", long_value, std::nullopt, "T2", std::nullopt, "T2"},
      {"TMP names no directory", "MISSING", std::nullopt, "T2", std::nullopt, "T2"},
      {"TMP names a file", "F", std::nullopt, std::nullopt, "T3", "T3"},
      {"TMPDIR after TEMP", std::nullopt, std::nullopt, "", "T3", "T3"},
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "(tmp)"},
  };
  for (const TempDirCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Declared inside the loop, so each case puts the environment back before the next one changes
    // it.
    ScopedEnvironment environment;
    environment.Set("TMP", c.tmp);
    environment.Set("tmp", c.lower_tmp);
    environment.Set("TEMP", c.temp);
    // Cleared because a spelling in another case may count, as "tmp" does for TMP, and one set on
    // the machine could change the outcome.
    environment.Set("Temp", std::nullopt);
    environment.Set("TMPDIR", c.tmpdir);
    EXPECT_EQ(DosfTempDir().str(), c.expected == "(tmp)" ? "C:\\tmp" : c.expected);
  }
}

TEST_F(TempFilesTest, CreateTempMakesNewEmptyFilesOpenForReadingAndWriting) {
  fs::create_directory(Dir() / "spool");
  ShortString names[2];
  for (ShortString& name : names) {
    const auto temp = DosfCreateTemp("spool", 0);
    ASSERT_TRUE(temp);
    name = temp->name;
    const std::string prefix = DosForm(Dir() / "spool") + "\\";
    // rfind with position 0 can match only at the start, so this asks whether the name begins with
    // prefix.
    ASSERT_EQ(name.str().rfind(prefix, 0), 0u) << name.str();
    const std::string base = name.str().substr(prefix.size());
    // "KS", six hexadecimal digits and ".TMP": 2 + 6 + 4 = 12.
    EXPECT_EQ(base.size(), 12u) << base;
    EXPECT_EQ(base.substr(0, 2), "KS") << base;
    EXPECT_EQ(base.substr(8), ".TMP") << base;
    // The search starts behind "KS" and first fails at index 8, the dot, so indexes 2 to 7 are all
    // capital hexadecimal digits.
    EXPECT_EQ(base.find_first_not_of("0123456789ABCDEF", 2), 8u) << base;
    EXPECT_TRUE(DosfWrite(temp->handle, "hello", 5));
    // The write left the position at 5; without the seek the read would find the end of the file.
    EXPECT_TRUE(DosfSeek(temp->handle, 0, kSeekStart));
    char back[8] = {};
    // Asks for 8 bytes where 5 were written, so anything already in the file behind them would
    // show up.
    const auto count = DosfRead(temp->handle, back, sizeof back);
    EXPECT_EQ(std::string(back, count.value_or(0)), "hello");
    EXPECT_TRUE(DosfClose(temp->handle));
  }
  EXPECT_NE(names[0].str(), names[1].str());
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir() / "spool"), fs::directory_iterator()), 2);
  // Deleting by the returned name shows that it can be passed straight back to the file services.
  EXPECT_TRUE(DosfDelete(names[0]));
}

TEST_F(TempFilesTest, FailuresLeaveTheDirectoryAlone) {
  WriteFile("plain.txt", "x");
  // 120 + 1 + 120 = 241 bytes; with "C:\" and the 13 bytes of a backslash and the file name that
  // is 257, too long even before the test directory is counted. Each part alone is a valid host
  // name.
  const std::string deep = std::string(120, 'a') + "/" + std::string(120, 'b');
  fs::create_directories(Dir() / deep);
  struct Case {
    const char* label;
    std::string directory;
    std::uint8_t attributes;
    int error;
  } cases[] = {
      {"missing directory", "C:\\no\\such\\place", 0, ENOENT},
      {"a file, not a directory", "plain.txt", 0, ENOENT},
      {"full name too long for a short string", deep, 0, ENAMETOOLONG},
      {"a directory attribute", ".", 0x10, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DosfCreateTemp(c.directory, c.attributes).error(), c.error);
  }
  EXPECT_TRUE(fs::is_empty(Dir() / deep));
  // The two entries are plain.txt and the upper of the deep directories, so no failed call left a
  // file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 2);
}

TEST_F(TempFilesTest, UnwritableDirectoryFails) {
  // Root passes permission checks, so the call would succeed and the test would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  fs::create_directory(Dir() / "locked");
  fs::permissions(Dir() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(DosfCreateTemp("locked", 0).error(), EACCES);
  fs::permissions(Dir() / "locked", fs::perms::owner_all);
}

// In a child process: create count temporary files (all alive at once, as
// an archive's member and its converted image are), optionally replace the
// first by another file of the same name, then die of signal_number. Returns
// how the child ended.
int ChildDiesWithTempFiles(int signal_number, int count, bool replace_first) {
  const pid_t child = fork();
  if (child == 0) {
    // Holds the handles until the end, so that all the files are still open when the signal
    // arrives.
    std::vector<TempFile> files;
    for (int i = 0; i < count; ++i) {
      const auto temp = DosfCreateTemp(".", 0);
      // _exit and not exit: the child must not run the exit handlers or flush the output buffers
      // it copied from the parent. Each failing step has its own code, which the caller prints; 5
      // means that the signal did not kill.
      if (!temp) _exit(3);
      files.push_back(*temp);
    }
    if (replace_first) {
      if (!DosfDelete(files[0].name) || !DosfClose(files[0].handle)) _exit(6);
      // Back from DOS form to a host path: drop the two characters "C:" and turn the backslashes
      // round.
      std::string host = files[0].name.str().substr(2);
      std::replace(host.begin(), host.end(), '\\', '/');
      // O_EXCL makes this fail if the temporary file still exists, so success means a new file
      // under the old name, one that the clean-up has to spare.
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

TEST_F(TempFilesTest, FatalSignalsRemoveTheTemporaryFilesButNoOtherFile) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    for (const int count : {1, 3}) {
      for (const bool replace_first : {false, true}) {
        SCOPED_TRACE(std::to_string(count) + (replace_first ? ", the first replaced" : ""));
        fs::remove_all(Dir() / "run");
        fs::create_directory(Dir() / "run");
        // The child inherits this directory, so its "." is the empty one made for this round.
        ASSERT_EQ(chdir((Dir() / "run").c_str()), 0);
        const int status = ChildDiesWithTempFiles(signal_number, count, replace_first);
        // Goes back before anything is asserted, because a failed ASSERT leaves the test at once
        // and would leave the process inside "run".
        ASSERT_EQ(chdir(Dir().c_str()), 0);
        // The child has to die of the signal itself: removing the files must not turn it into a
        // normal exit, and the parent must still see the original signal number.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal_number);
        // Only the other file of the replaced one's name is left.
        const auto left = std::distance(fs::directory_iterator(Dir() / "run"), {});
        EXPECT_EQ(left, replace_first ? 1 : 0);
      }
    }
  }
}

TEST_F(TempFilesTest, NoMoreFilesAliveThanASignalCanRemove) {
  std::vector<TempFile> alive;
  for (int i = 0; i < kTempFilesAtOnce; ++i) {
    const auto temp = DosfCreateTemp(".", 0);
    ASSERT_TRUE(temp) << i;
    alive.push_back(*temp);
  }
  EXPECT_EQ(DosfCreateTemp(".", 0).error(), EMFILE);
  // The refused call must not leave a file behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), {}), kTempFilesAtOnce);
  // A file deleted makes room again.
  ASSERT_TRUE(DosfClose(alive[2].handle));
  // Frees a place in the middle, not the last one taken, so the next creation has to find the gap.
  ASSERT_TRUE(DosfDelete(alive[2].name));
  const auto again = DosfCreateTemp(".", 0);
  ASSERT_TRUE(again);
  // The new file takes the old one's place in the list, so the loop below closes and deletes each
  // living file once. That also gives the room back to later tests in this process.
  alive[2] = *again;
  for (const TempFile& file : alive) {
    EXPECT_TRUE(DosfClose(file.handle));
    EXPECT_TRUE(DosfDelete(file.name));
  }
}

}  // namespace

}  // namespace kestra
