// The one place where a name from an image becomes a name on the host.
#pragma once

#include <string>
#include <string_view>

namespace kestra {

// The entry's name as one safe path component: "/", "\" and control bytes
// become "_". Empty when nothing safe is left ("", "." or ".."): such an entry
// must not be created.
std::string SafeHostComponent(std::string_view image_name);

}  // namespace kestra
