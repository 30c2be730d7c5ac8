// kestra: lists and extracts the files of floppy-disk images.
#include <malloc.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/entry.h"
#include "host/standard_streams.h"

using namespace kestra;  // NOLINT(google-build-using-namespace)

int main(int argc, char** argv) {
  TakeClosedStandardDescriptors();
  // Of the locale only the character set and the system's messages are
  // used (numbers, times and the order of names are the program's own):
  // the other categories would be files to load at every start.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  // Time stamps are local times in the system's zone. With TZ unset the C
  // library looks at /etc/localtime again for every stamp it converts (two
  // a file); naming that same file reads it once.
  if (std::getenv("TZ") == nullptr) setenv("TZ", ":/etc/localtime", 1);
  // A write past a file-size limit fails (EFBIG) and is handled like a full
  // disk, instead of ending the run with the temporary file left behind.
  signal(SIGXFSZ, SIG_IGN);
  // The buffers of a converted image (a few MB, one image after another)
  // come from the heap and go back to it: handed to the kernel and asked
  // for again, each image would pay for every page anew.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  // Workers allocate little and seldom (a buffer per image, a name per
  // file): a heap of their own for each would only keep what each freed.
  mallopt(M_ARENA_MAX, 2);
  return RunKestraFromShell(std::vector<std::string>(argv + 1, argv + argc));
}
