/*
 * Gives each test its own empty working directory and runs shell commands for the tests. SetUp
 * notes the old current directory before it moves, and TearDown goes back there before it removes
 * anything. HaveCommand asks the shell through RunCommand, and ShellQuote keeps a text one word in
 * such command lines.
 */
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace kestra {

namespace fs = std::filesystem;

void TempDirTest::SetUp() {
  previous_ = fs::current_path();
  std::string pattern = (fs::temp_directory_path() / "kestra-test-XXXXXX").string();
  // mkdtemp overwrites the X's in pattern itself, so the next line reads the name really created;
  // canonical then resolves links, so that Dir() agrees with the current path.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  dir_ = fs::canonical(pattern);
  fs::current_path(dir_);
}

void TempDirTest::TearDown() {
  fs::current_path(previous_);
  if (HasFailure() && std::getenv("KESTRA_KEEP_TEMP") != nullptr) {
    std::cerr << "kept test directory: " << dir_ << "\n";
    return;
  }
  // Read-only files and directories left by a test must not stop the clean-up.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(dir_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // chmod follows links, so a link could change a file outside the directory. A folder gets its
    // permissions before the iterator steps into it.
    if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(dir_, ignored);
}

void TempDirTest::WriteFile(const fs::path& relative, const std::string& content) const {
  fs::create_directories((dir_ / relative).parent_path());
  std::ofstream out(dir_ / relative, std::ios::binary);
  out << content;
}

std::string TempDirTest::ReadFile(const fs::path& relative) const {
  std::ifstream in(dir_ / relative, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string KestraBinary() {
  const char* binary = std::getenv("KESTRA_BINARY");
  return binary != nullptr ? binary : KESTRA_BINARY_DEFAULT;
}

std::string NoUnnamedFilesPreload() {
  // Options already in ASAN_OPTIONS are kept, joined by a colon. AddressSanitizer otherwise
  // refuses to start when a preloaded library comes before its runtime.
  return "LD_PRELOAD=" + ShellQuote(KESTRA_NO_TMPFILE_DEFAULT) +
         " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
}

std::string NoLinkByDescriptorPreload() {
  return "LD_PRELOAD=" + ShellQuote(KESTRA_NO_LINK_BY_DESCRIPTOR_DEFAULT) +
         " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
}

fs::path SourceDir() {
  const char* dir = std::getenv("KESTRA_SOURCE_DIR");
  return dir != nullptr ? dir : KESTRA_SOURCE_DIR_DEFAULT;
}

bool HaveCommand(const std::string& name) {
  return RunCommand("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string CaptureCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    if (status != nullptr) *status = -1;
    return output;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  const int rc = pclose(pipe);
  if (status != nullptr) *status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  return output;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace kestra
