// Whether the long-file-name forms of the services may be used. Linux always
// has them; the classic (8.3) behaviour is kept for the classic code paths.
#pragma once

namespace kestra {

enum class LongNames : bool { kUnavailable = false, kAvailable = true };

}  // namespace kestra
