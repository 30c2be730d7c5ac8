#include "front/image_name.h"

#include <string>

#include "fat/host_name.h"
#include "host/codepage.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

// The extensions that say how one file was packed, not what it is.
constexpr const char* kPackingExtensions[] = {".GZ", ".XZ", ".BZ2", ".ZST", ".IMZ"};

void SplitLeaf(const ShortString& leaf, ShortString& base, ShortString& extension) {
  ShortString drive, directory;
  SplitPath(leaf, drive, directory, base, extension);
}

ShortString BaseName(const ShortString& leaf) {
  ShortString base, extension;
  SplitLeaf(leaf, base, extension);
  return base;
}

ShortString WithoutPackingExtension(const ShortString& leaf) {
  ShortString base, extension;
  SplitLeaf(leaf, base, extension);
  for (const char* packing : kPackingExtensions) {
    if (UpperCaseAscii(extension).view() == packing && !base.empty()) return base;
  }
  return leaf;
}

// A /D directory: the name through the same rules as names from inside
// images. Where those would leave nothing ("", ".", ".."), and for any name of
// dots only, a "_" in front keeps it a directory of its own.
ShortString SafePlace(const ShortString& base) {
  const bool dots_only = base.view().find_first_not_of('.') == std::string_view::npos;
  return ShortString(SafeHostComponent((dots_only ? ShortString("_") + base : base).view()));
}

// The directory a multi-member archive stands for: GAMES for GAMES.ZIP and
// for GAMES.TAR.GZ.
ShortString ArchivePlace(const ShortString& leaf) {
  ShortString base = BaseName(leaf);
  ShortString inner_base, inner_extension;
  SplitLeaf(base, inner_base, inner_extension);
  if (UpperCaseAscii(inner_extension).view() == ".TAR" && !inner_base.empty()) base = inner_base;
  return SafePlace(base);
}

}  // namespace

ImageName FileImageName(const ShortString& dir_text, const ShortString& file_name) {
  return ImageName{dir_text, file_name, file_name, {SafePlace(BaseName(file_name))}, 0};
}

ImageName MemberImageName(const ImageName& archive, std::string_view member, bool single_file,
                          bool one_image) {
  ImageName name;
  name.dir_text = archive.dir_text;
  name.archive_depth = archive.archive_depth + 1;
  name.places = archive.places;
  if (single_file) {
    name.leaf = WithoutPackingExtension(archive.leaf);
    name.in_dir = archive.in_dir + "\\" + name.leaf;
  } else {
    ShortString shown_member;
    std::size_t start = 0;
    while (start <= member.size()) {
      std::size_t end = member.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = member.size();
      const ShortString part =
          ShortString(SafeHostComponent(HostToGbk(member.substr(start, end - start))));
      if (!part.empty()) {
        if (!shown_member.empty()) shown_member += "\\";
        shown_member += part;
        name.leaf = part;
      }
      start = end + 1;
    }
    if (name.leaf.empty()) name.leaf = shown_member = ShortString("_");
    name.in_dir = archive.in_dir + "\\" + shown_member;
  }
  if (one_image) {
    name.places.back() = SafePlace(BaseName(WithoutPackingExtension(archive.leaf)));
  } else {
    name.places.back() = ArchivePlace(archive.leaf);
    name.places.push_back(SafePlace(BaseName(name.leaf)));
  }
  return name;
}

bool IsImzName(const ShortString& leaf) {
  ShortString base, extension;
  SplitLeaf(leaf, base, extension);
  return UpperCaseAscii(extension).view() == ".IMZ";
}

}  // namespace kestra
