// How the two command lines show paths and names on the console. Inside, a
// path is host bytes and a name UTF-8, whole; what is shown is made from
// them here. The classic command line shows DOS paths ("C:\DISKS\A.IMG",
// "\" inside images too), each cut at 255 bytes of code page 936 as the DOS
// program cut them; the Linux one shows the paths themselves, "/" between
// levels, never cut. Everything given back is host text for the console.
#pragma once

#include <string>
#include <string_view>

#include "report/image_name.h"

namespace kestra {

enum class PathStyle { kClassic, kLinux };

// A host path as the style shows it.
std::string ShownHostPath(PathStyle style, std::string_view host_path);

// A path inside an image ("/" between levels) as the style shows it.
std::string ShownImagePath(PathStyle style, std::string_view image_path);
// The same, appended to text.
void AppendShownImagePath(std::string& text, PathStyle style, std::string_view image_path);

// An image as its kind line shows it: "C:\DISKS\GAMES.ZIP\DISK1.IMA", or
// "disks/GAMES.ZIP/DISK1.IMA"; the classic form is not cut here, as it is
// cut with the line it stands in. drive is the classic form's, as the
// command line gave it ("C:", "c:").
std::string ShownImage(PathStyle style, const ImageName& name, std::string_view drive = "C:");

// A line as the style writes it: the classic console cuts it at 255 bytes.
std::string ShownLine(PathStyle style, std::string_view line);

}  // namespace kestra
