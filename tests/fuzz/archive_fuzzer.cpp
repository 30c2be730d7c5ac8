// The input is one file as the batch run finds it. The archive reader looks at
// it; an archive's members are listed and unpacked into a sink that keeps only
// their size. Every member must stay within the limit whatever its header
// says, no more members than the limit may come, and the reading must end.
// The file lives in memory (memfd), so nothing touches a disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "archive/archive_reader.h"

namespace kestra {

namespace {

// Small limits, so that the checks are reached quickly.
constexpr std::uint64_t kMemberBytes = 1 << 20;
constexpr std::size_t kMembers = 50;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "archive_fuzzer: %s\n", what);
  std::abort();
}

// Counts what a member unpacks to and keeps nothing.
class CountingSink : public ByteSink {
 public:
  Result<std::size_t> WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (offset != end_) Fail("a member's bytes did not come in order");
    end_ += bytes.size();
    return bytes.size();
  }
  std::uint64_t End() const { return end_; }

 private:
  std::uint64_t end_ = 0;
};

int MemoryFile(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("archive", MFD_CLOEXEC);
  if (fd < 0) Fail("cannot make a memory file");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) Fail("cannot fill the memory file");
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = MemoryFile(data, size);
  ArchiveLimits limits;
  limits.member_bytes = kMemberBytes;
  limits.members = kMembers;
  if (std::optional<ArchiveReader> reader = ArchiveReader::Open(fd, limits)) {
    std::size_t members = 0;
    for (;;) {
      const ArchiveReader::Next next = reader->NextMember();
      if (!next.member) break;
      if (++members > kMembers) Fail("more members than the limit");
      CountingSink sink;
      const ArchiveReader::Copied copied = reader->CopyMember(sink);
      if (sink.End() > kMemberBytes) Fail("a member went past the limit");
      if (copied.problem == ArchiveProblem::kNone && copied.bytes != sink.End()) {
        Fail("a whole member's size is not what was written");
      }
      if (copied.problem == ArchiveProblem::kDamaged) break;
    }
  }
  close(fd);
  return 0;
}

}  // namespace kestra
