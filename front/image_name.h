// What an image is called: as the kind line shows it, and the host names
// that /D and /C make after it. An image found by the search is named after
// its file; a member of an archive after the archive and the member.
#pragma once

#include <string_view>
#include <vector>

#include "text/short_string.h"

namespace kestra {

struct ImageName {
  ShortString dir_text;  // the directory the file was found in, as shown: "C:\DISKS\"
  ShortString in_dir;    // after it: "DISK1.IMG", "GAMES.ZIP\DISK1.IMA"
  ShortString leaf;      // its own name: the file's, or the member's last part
  // With /D, the directories it goes into below the destination, outermost
  // first: {"DISK1"}, {"GAMES", "DISK1"}. Each is one safe host component.
  std::vector<ShortString> places;
  int archive_depth = 0;  // how many archives it lies inside

  // The image's path as shown: "C:\DISKS\GAMES.ZIP\DISK1.IMA".
  ShortString Shown() const { return dir_text + in_dir; }
};

// A file found by the search: "DISK.V1.IMG" goes into "DISK.V1" with /D.
ImageName FileImageName(const ShortString& dir_text, const ShortString& file_name);

// A member of the archive called archive, its name as the archive stores it
// (in host text, parts split at "/" or "\"). Every part becomes one safe
// host component, as names inside images do: "GAMES.ZIP\DISK1.IMA" goes into
// "GAMES\DISK1" with /D. A one-image archive (a single packed file, an IMZ)
// holds an image named after the archive without its packing extension:
// "DISK1.IMA.GZ\DISK1.IMA" and "DISK1.IMZ\DISK1.IMA" go into "DISK1".
// member is not used for a single packed file, which has no name of its own.
ImageName MemberImageName(const ImageName& archive, std::string_view member, bool single_file,
                          bool one_image);

// True for WinImage's zip of one image, known by its extension.
bool IsImzName(const ShortString& leaf);

}  // namespace kestra
