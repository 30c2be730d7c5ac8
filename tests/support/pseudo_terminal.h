// A pseudo-terminal for tests that run a console or the binary on a real
// terminal device.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace kestra {

// Opens a master and its slave (neither becomes a controlling terminal) with
// a window of columns x rows. Use with ASSERT_NO_FATAL_FAILURE.
inline void OpenPseudoTerminal(int columns, int rows, int& master, int& slave,
                               std::string& slave_name) {
  master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  slave_name = ptsname(master);
  slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
}

}  // namespace kestra
