// Files under temporary names of this process, as on a file system without
// O_TMPFILE: a signal that ends the run removes them by their directory's
// descriptor (also after the directory was renamed), never another file; a
// later run removes those of processes that are gone.
#include "write/pending_names.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "write/new_file.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

class PendingNamesTest : public TempDirTest {
 protected:
  int OpenDir(const fs::path& dir) const {
    return open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  static std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
  }
};

// Every signal whose default action ends the process.
const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGPIPE, SIGALRM, SIGTERM, SIGUSR1,
                              SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};

struct Death {
  bool moved_away = false;     // the directory renamed and another made under its name
  bool replace_first = false;  // the first file's name taken by another file
};

// In a child process in dir "run": makes three files under temporary names,
// then dies of signal_number. Returns how it ended.
int ChildDies(int signal_number, const Death& how) {
  const pid_t child = fork();
  if (child == 0) {
    const int dir = open("run", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::vector<PendingName> files;
    for (int i = 0; i < 3; ++i) {
      Result<PendingName> made = PendingName::Make(dir, O_RDWR, 0600);
      if (!made) _exit(3);
      files.push_back(std::move(*made));
    }
    if (how.replace_first) {
      if (unlinkat(dir, files[0].Name().c_str(), 0) != 0) _exit(4);
      const int other = openat(dir, files[0].Name().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (other < 0) _exit(4);
    }
    if (how.moved_away) {
      if (rename("run", "run.old") != 0 || mkdir("run", 0700) != 0) _exit(6);
    }
    raise(signal_number);
    _exit(5);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(PendingNamesTest, EveryEndingSignalRemovesThemByTheirDirectoryAndNoOtherFile) {
  for (const int signal_number : kEndingSignals) {
    for (const Death how : {Death{false, false}, Death{false, true}, Death{true, false}}) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + (how.moved_away ? ", moved" : "") +
                   (how.replace_first ? ", the first replaced" : ""));
      fs::remove_all(Dir() / "run");
      fs::remove_all(Dir() / "run.old");
      fs::create_directory(Dir() / "run");
      const int status = ChildDies(signal_number, how);
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), signal_number);
      const fs::path where = Dir() / (how.moved_away ? "run.old" : "run");
      // Only the other file of the replaced one's name is left.
      EXPECT_EQ(Names(where).size(), how.replace_first ? 1u : 0u);
      if (how.moved_away) {
        EXPECT_TRUE(fs::is_empty(Dir() / "run"));
      }
    }
  }
}

TEST_F(PendingNamesTest, NoMoreAliveThanASignalCanRemove) {
  const int dir = OpenDir(Dir());
  std::vector<PendingName> alive;
  for (int i = 0; i < kPendingNamesAtOnce; ++i) {
    Result<PendingName> made = PendingName::Make(dir, O_RDWR, 0600);
    ASSERT_TRUE(made) << i;
    EXPECT_TRUE(IsPendingName(made->Name())) << made->Name();
    close(made->TakeFd());
    alive.push_back(std::move(*made));
  }
  EXPECT_EQ(PendingName::Make(dir, O_RDWR, 0600).error(), EMFILE);
  EXPECT_EQ(Names(Dir()).size(), std::size_t{kPendingNamesAtOnce});
  // One removed makes room again; one renamed is no longer this module's.
  ASSERT_TRUE(alive[2].Remove());
  Result<PendingName> again = PendingName::Make(dir, O_RDWR, 0600);
  ASSERT_TRUE(again);
  close(again->TakeFd());
  ASSERT_TRUE(again->RenameTo("KEPT"));
  alive.clear();
  EXPECT_EQ(Names(Dir()), std::set<std::string>{"KEPT"});
  close(dir);
}

// The boot id's first eight hex digits, as the names carry them.
std::string BootTag() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  std::string hex;
  for (const char c : id) {
    if (hex.size() < 8 && std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  }
  return hex.size() == 8 ? hex : "00000000";
}

// A process id that no process has now: a child's, once it is gone.
long GonePid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(PendingNamesTest, LeftoversOfProcessesGoneAreRemovedAndNoneOfTheLiving) {
  const std::string boot = BootTag();
  const std::string other_boot = boot == "00000000" ? "11111111" : "00000000";
  const std::string living = std::to_string(getppid());
  const std::vector<std::string> gone = {
      ".kestra-" + boot + "-" + std::to_string(GonePid()) + "-0.tmp",
      ".kestra-" + other_boot + "-" + living + "-7.tmp",
  };
  const std::set<std::string> kept = {
      ".kestra-" + boot + "-" + living + "-3.tmp",          // a process still there
      ".kestra-" + boot + "-" + living + "-3.tmp.old",      // not such a name
      ".kestra-" + boot + "-" + std::to_string(GonePid()),  // not such a name
      "KESTRA.TMP",
      "README.TXT",
  };
  for (const std::string& name : gone) WriteFile(name, "left");
  for (const std::string& name : kept) WriteFile(name, "mine");
  const int dir = OpenDir(Dir());
  RemoveLeftovers(dir);
  EXPECT_EQ(Names(Dir()), kept);
  close(dir);
}

// Where O_TMPFILE is missing the file stands under a temporary name until it
// takes its own, over a file and a link that stood there.
TEST_F(PendingNamesTest, ANamedNewFileTakesItsNameOnlyWhole) {
  WriteFile("victim", "outside");
  WriteFile("OLD.TXT", "old");
  fs::create_symlink(Dir() / "victim", Dir() / "LINK.TXT");
  const int dir = OpenDir(Dir());
  for (const char* name : {"NEW.TXT", "OLD.TXT", "LINK.TXT"}) {
    SCOPED_TRACE(name);
    Result<NewFile> file = NewFile::MakeNamed(dir, 0644, false);
    ASSERT_TRUE(file);
    ASSERT_NE(file->TemporaryName(), nullptr);
    EXPECT_TRUE(fs::exists(Dir() / *file->TemporaryName()));
    const std::string text = "new contents";
    ASSERT_TRUE(file->Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
    if (std::string(name) != "NEW.TXT") {
      EXPECT_NE(ReadFile(name), text);
    }
    ASSERT_TRUE(file->Commit(name, std::string(name) != "NEW.TXT"));
    ASSERT_TRUE(file->Close());
    EXPECT_EQ(ReadFile(name), text);
    EXPECT_FALSE(fs::is_symlink(Dir() / name));
  }
  EXPECT_EQ(ReadFile("victim"), "outside");
  EXPECT_EQ(Names(Dir()), (std::set<std::string>{"LINK.TXT", "NEW.TXT", "OLD.TXT", "victim"}));
  // One not committed goes.
  {
    Result<NewFile> file = NewFile::MakeNamed(dir, 0644, false);
    ASSERT_TRUE(file);
  }
  EXPECT_EQ(Names(Dir()).size(), 4u);
  close(dir);
}

}  // namespace

}  // namespace kestra
