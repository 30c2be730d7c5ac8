// The Linux command line's run: the request checked against the disk (the
// destination made as mkdir -p does) and each IMAGE handed to the batch
// driver in the order given. No screen clearing, no banner, no contact line.
#pragma once

#include <string>
#include <vector>

namespace kestra {

// arguments as the shell passed them, after the program name. Makes and
// installs its own console. The exit status: 0 when everything went well,
// 1 when an image could not be read or handled, or (with --test) something
// is damaged, 2 for a usage error.
int RunLinuxCommandLine(const std::vector<std::string>& arguments);

// The lines of --version: the name and version, then the notices.
const std::vector<std::string>& LinuxVersionLines();

}  // namespace kestra
