// The one place where a name from an image becomes a name on the host.
#pragma once

#include "text/short_string.h"

namespace kestra {

// The entry's name as one safe path component: "/", "\" and control bytes
// become "_". Empty when nothing safe is left ("", "." or ".."): such an entry
// must not be created.
ShortString SafeHostComponent(const ShortString& image_name);

}  // namespace kestra
