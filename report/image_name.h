// What an image is called: its host path, and the host names that /D and /C
// make after it. An image found by the search is named after its file; a
// member of an archive after the archive and the member.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestra {

struct ImageName {
  // The directory the file was found in, with a "/" after it, host bytes:
  // as the user named it ("disks/", "" for the current directory) or, for
  // the classic command line, as the kernel names it ("/home/ann/disks/").
  std::string dir;
  // The file's name, then each archive member's within it: {"DISK1.IMG"},
  // {"GAMES.ZIP", "DISK1.IMA"}. Host bytes; a member's name is UTF-8.
  std::vector<std::string> parts;
  std::string leaf;  // its own name: the file's, or the member's last part
  // With /D, the directories it goes into below the destination, outermost
  // first: {"DISK1"}, {"GAMES", "DISK1"}. Each is one safe host component.
  std::vector<std::string> places;
  int archive_depth = 0;  // how many archives it lies inside

  // The image's whole host path: "disks/GAMES.ZIP/DISK1.IMA".
  std::string HostPath() const;
};

// A file found by the search: "DISK.V1.IMG" goes into "DISK.V1" with /D.
ImageName FileImageName(const std::string& dir, const std::string& file_name);

// A member of the archive called archive, its name as the archive stores it
// (UTF-8, parts split at "/" or "\"). Every part becomes one safe host
// component, as names inside images do: "GAMES.ZIP/DISK1.IMA" goes into
// "GAMES/DISK1" with /D. A one-image archive (a single packed file, an IMZ)
// holds an image named after the archive without its packing extension:
// "DISK1.IMA.GZ/DISK1.IMA" and "DISK1.IMZ/DISK1.IMA" go into "DISK1".
// member is not used for a single packed file, which has no name of its own.
ImageName MemberImageName(const ImageName& archive, std::string_view member, bool single_file,
                          bool one_image);

// True for WinImage's zip of one image, known by its extension.
bool IsImzName(const std::string& leaf);

// A host file name cut at its last dot ("DISK.V1.IMG": "DISK.V1" and
// ".IMG"); a name whose only dot leads it has no extension.
void SplitExtension(std::string_view name, std::string& base, std::string& extension);

}  // namespace kestra
