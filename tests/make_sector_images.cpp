// Writes a plain image as ImageDisk, TeleDisk and advanced-compression
// TeleDisk files, for the benchmark's conversion rows:
//   make_sector_images PLAIN.IMG DIR   (writes DIR/DISK.IMD, DISK.TD0, DISKADV.TD0)
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cimg_encoder.h"
#include "tests/support/sector_disk_builder.h"

namespace {

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_sector_images PLAIN.IMG DIR\n");
    return 2;
  }
  using namespace kestra;
  const std::vector<std::uint8_t> plain = ReadFileBytes(argv[1]);
  const std::string dir = argv[2];
  std::vector<BuiltTrack> tracks = TracksOf(plain);
  ChooseTdEncodings(tracks);
  TdOptions advanced;
  advanced.advanced = true;
  const bool written = Write(dir + "/DISK.IMD", BuildImageDisk(tracks)) &&
                       Write(dir + "/DISK.TD0", BuildTeleDisk(tracks)) &&
                       Write(dir + "/DISKADV.TD0", BuildTeleDisk(tracks, advanced));
  return written ? 0 : 1;
}
