// The process's table of open descriptors, grown before threads share it.
// The kernel grows the table as descriptors are opened past its size (64 at
// first); when more than one thread shares it, each growth waits out a grace
// period of the kernel's (milliseconds on a busy machine), and every open in
// the process waits with it. A run of workers that will hold a few hundred
// descriptors grows the table once, at its start, while it has one thread.
#pragma once

#include <cstddef>

namespace kestra {

// Makes room for count descriptors at once (at most what the process's
// limit allows). Nothing is left open.
void ReserveDescriptors(std::size_t count);

}  // namespace kestra
