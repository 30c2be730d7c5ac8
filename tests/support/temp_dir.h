// A fresh, empty directory per test, made current for its duration.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace kestra {

// Creates a new directory under the system's temporary folder and changes into
// it; on teardown changes back and removes it, unless the test failed and
// KESTRA_KEEP_TEMP is set (its path is then printed so the case can be rerun).
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::filesystem::path& Dir() const { return dir_; }
  // Writes a file relative to Dir().
  void WriteFile(const std::filesystem::path& relative, const std::string& content) const;
  std::string ReadFile(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

// The kestra binary under test and the repository's top folder.
std::string KestraBinary();
std::filesystem::path SourceDir();
// Shell words that run a command as on a file system without O_TMPFILE
// ("LD_PRELOAD=... "): put before the command.
std::string NoUnnamedFilesPreload();
// The same for a kernel that links a file by its descriptor alone only for
// a process with CAP_DAC_READ_SEARCH.
std::string NoLinkByDescriptorPreload();

// True when a command is on PATH; tests that need mtools skip by name otherwise.
bool HaveCommand(const std::string& name);
// Runs a shell command; returns its exit status (-1 when it could not run).
int RunCommand(const std::string& command);
// Runs a shell command and returns its standard output.
std::string CaptureCommand(const std::string& command, int* status = nullptr);
// Quotes text for /bin/sh.
std::string ShellQuote(const std::string& text);

}  // namespace kestra
