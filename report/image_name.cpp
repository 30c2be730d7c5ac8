#include "report/image_name.h"

#include <string>

#include "text/ascii.h"
#include "write/host_name.h"

namespace kestra {

namespace {

// The extensions that say how one file was packed, not what it is.
constexpr const char* kPackingExtensions[] = {".GZ", ".XZ", ".BZ2", ".ZST", ".IMZ"};

std::string UpperAsciiOf(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

std::string BaseName(const std::string& leaf) {
  std::string base, extension;
  SplitExtension(leaf, base, extension);
  return base;
}

std::string WithoutPackingExtension(const std::string& leaf) {
  std::string base, extension;
  SplitExtension(leaf, base, extension);
  for (const char* packing : kPackingExtensions) {
    if (UpperAsciiOf(extension) == packing && !base.empty()) return base;
  }
  return leaf;
}

// A /D directory: the name through the same rules as names from inside
// images. Where those would leave nothing ("", ".", "..", ". "), and for any
// name of dots and blanks only, a "_" in front keeps it a directory of its own.
std::string SafePlace(const std::string& base) {
  std::string place = base;
  if (place.find_first_not_of(". ") == std::string::npos) place.insert(place.begin(), '_');
  return SafeHostComponent(place);
}

// The directory a multi-member archive stands for: GAMES for GAMES.ZIP and
// for GAMES.TAR.GZ.
std::string ArchivePlace(const std::string& leaf) {
  std::string base = BaseName(leaf);
  std::string inner_base, inner_extension;
  SplitExtension(base, inner_base, inner_extension);
  if (UpperAsciiOf(inner_extension) == ".TAR" && !inner_base.empty()) base = inner_base;
  return SafePlace(base);
}

}  // namespace

void SplitExtension(std::string_view name, std::string& base, std::string& extension) {
  // Blanks around a name are no part of it, as DOS reads names.
  const std::size_t first = name.find_first_not_of(' ');
  const std::string_view trimmed = first == std::string_view::npos
                                       ? std::string_view()
                                       : name.substr(first, name.find_last_not_of(' ') - first + 1);
  const std::size_t dot = trimmed.rfind('.');
  base = std::string(trimmed.substr(0, dot));
  extension = dot == std::string_view::npos ? std::string() : std::string(trimmed.substr(dot));
}

std::string ImageName::HostPath() const {
  std::string path = dir;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) path += '/';
    path += parts[i];
  }
  return path;
}

ImageName FileImageName(const std::string& dir, const std::string& file_name) {
  return ImageName{dir, {file_name}, file_name, {SafePlace(BaseName(file_name))}, 0};
}

ImageName MemberImageName(const ImageName& archive, std::string_view member, bool single_file,
                          bool one_image) {
  ImageName name;
  name.dir = archive.dir;
  name.parts = archive.parts;
  name.archive_depth = archive.archive_depth + 1;
  name.places = archive.places;
  if (single_file) {
    name.leaf = WithoutPackingExtension(archive.leaf);
    name.parts.push_back(name.leaf);
  } else {
    std::size_t start = 0;
    std::size_t kept = 0;
    while (start <= member.size()) {
      std::size_t end = member.find_first_of("/\\", start);
      if (end == std::string_view::npos) end = member.size();
      std::string part = SafeHostComponent(member.substr(start, end - start));
      if (!part.empty()) {
        name.leaf = part;
        name.parts.push_back(std::move(part));
        ++kept;
      }
      start = end + 1;
    }
    if (kept == 0) {
      name.leaf.assign(1, '_');
      name.parts.push_back(name.leaf);
    }
  }
  if (one_image) {
    name.places.back() = SafePlace(BaseName(WithoutPackingExtension(archive.leaf)));
  } else {
    name.places.back() = ArchivePlace(archive.leaf);
    name.places.push_back(SafePlace(BaseName(name.leaf)));
  }
  return name;
}

bool IsImzName(const std::string& leaf) {
  std::string base, extension;
  SplitExtension(leaf, base, extension);
  return UpperAsciiOf(extension) == ".IMZ";
}

}  // namespace kestra
