#include "report/shown_text.h"

#include "host/codepage.h"
#include "report/classic_paths.h"
#include "text/ascii.h"
#include "text/short_string.h"

namespace kestra {

namespace {

// The drive every classic path is shown on: the host's root.
constexpr std::string_view kDrive = "C:";

// The classic console's text of host text: code page 936 (GB18030).
std::string Classic(std::string_view host_text) {
  return HostToGbk(host_text);
}

// Classic text cut at 255 bytes between two characters, back in host text.
std::string CutClassic(std::string_view classic_text) {
  return GbkToHost(ShortString(classic_text).view());
}

// Each "/" of host text made "\" in classic text.
std::string WithBackslashes(std::string_view host_text) {
  std::string text = Classic(host_text);
  // No byte of a GBK or GB18030 character after the first is "/" (2Fh).
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// "C:\DISKS\" for the directory an image was found in; where its path is
// too long to be given, or names what the classic program cannot name, the
// elided "C:\...\". Classic text.
std::string ClassicDirText(std::string_view host_dir, std::string_view drive) {
  std::string dos;
  std::string text(drive);
  text += '\\';
  if (!HostToDosDirectory(std::string(host_dir), dos)) return text + "...\\";
  if (!dos.empty()) text += dos + "\\";
  return text;
}

// The classic form of an absolute host path: "C:" and each component after
// a "\" ("C:" alone for "/"), cut at 255 bytes.
std::string ClassicPath(std::string_view host_path) {
  std::string text(kDrive);
  std::size_t start = 0;
  while (start < host_path.size()) {
    std::size_t end = host_path.find('/', start);
    if (end == std::string_view::npos) end = host_path.size();
    if (end > start) text += "\\" + Classic(host_path.substr(start, end - start));
    start = end + 1;
  }
  return CutClassic(text);
}

}  // namespace

std::string ShownHostPath(PathStyle style, std::string_view host_path) {
  return style == PathStyle::kClassic ? ClassicPath(host_path) : std::string(host_path);
}

std::string ShownImagePath(PathStyle style, std::string_view image_path) {
  std::string shown;
  AppendShownImagePath(shown, style, image_path);
  return shown;
}

void AppendShownImagePath(std::string& text, PathStyle style, std::string_view image_path) {
  if (style == PathStyle::kLinux) {
    text += image_path;
    return;
  }
  if (IsAsciiText(image_path)) {
    // The same cut without the conversions: every byte ends a character.
    const std::size_t start = text.size();
    text += image_path.substr(0, image_path.size() < ShortString::kMaxLength
                                     ? image_path.size()
                                     : ShortString::kMaxLength - 1);
    for (std::size_t slash = text.find('/', start); slash != std::string::npos;
         slash = text.find('/', slash + 1)) {
      text[slash] = '\\';
    }
    return;
  }
  // The classic listing builds each path with a "\" after it, cut at 255
  // bytes, and then drops the last byte: a path that was cut loses one more.
  ShortString shown(WithBackslashes(image_path) + "\\");
  shown.Truncate(shown.size() - 1);
  text += GbkToHost(shown.view());
}

std::string ShownImage(PathStyle style, const ImageName& name, std::string_view drive) {
  if (style == PathStyle::kLinux) return name.HostPath();
  std::string text = ClassicDirText(name.dir, drive);
  for (std::size_t i = 0; i < name.parts.size(); ++i) {
    if (i > 0) text += '\\';
    text += Classic(name.parts[i]);
  }
  return GbkToHost(text);
}

std::string ShownLine(PathStyle style, std::string_view line) {
  if (style == PathStyle::kLinux) return std::string(line);
  return CutClassic(Classic(line));
}

}  // namespace kestra
