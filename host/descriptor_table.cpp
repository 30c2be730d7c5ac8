#include "host/descriptor_table.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace kestra {

void ReserveDescriptors(std::size_t count) {
  // The table starts with room for 64.
  constexpr std::size_t kFirstTable = 64;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY) count = std::min<std::size_t>(count, limit.rlim_cur);
  if (count <= kFirstTable) return;
  // Duplicating a descriptor to the last number wanted grows the table to
  // hold it; closing the copy leaves the table as large.
  const int any = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (any < 0) return;
  const int last = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
  if (last >= 0) close(last);
  close(any);
}

}  // namespace kestra
