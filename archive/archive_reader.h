// Images kept packed: a zip, 7z, rar or tar archive, or one file packed by
// gzip, xz, bzip2 or zstd, read through libarchive one member at a time.
// Everything in an archive is outside input: the reader bounds what a member
// may make it write and read, and names never leave it as paths.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "disk/byte_source.h"
#include "text/result.h"

struct archive;

namespace kestra {

struct ArchiveLimits {
  std::uint64_t member_bytes = std::uint64_t{64} << 20;      // what one member may unpack to
  std::uint64_t dictionary_bytes = std::uint64_t{64} << 20;  // what a 7z coder may allocate
  std::size_t members = 10'000;                              // how many members are looked at
  std::uint64_t total_bytes = std::uint64_t{1} << 30;        // what all members unpack to
};

// What an archive and the archives inside it may still unpack, together:
// a small archive of archives must not make its bounds multiply.
struct ArchiveBudget {
  std::uint64_t bytes_left = 0;
  std::size_t members_left = 0;
};

// Why a member, or the rest of the archive, is not taken.
enum class ArchiveProblem : std::uint8_t {
  kNone,
  kTooLarge,      // more than the limit, whatever its header said
  kSizeMismatch,  // its data is not the size its header declares
  kEncrypted,
  kDamaged,  // the archive cannot be read on from here
  kTooManyMembers,
  kTooMuchMemory,  // a 7z coder's dictionary or model over the limit
  kCannotWrite,    // the sink refused the data (error says why)
  kTooMuchInAll,   // the archive, with those inside it, unpacks to more than its limit
};

struct ArchiveMember {
  std::string name;  // as the archive stores it: outside input, never a path
  bool regular = false;
  bool directory = false;
  std::optional<std::uint64_t> declared_size;
  bool encrypted = false;
};

class ArchiveReader {
 public:
  // Opens the file open on fd as an archive. Nothing when it is none of the
  // kinds above (a plain file, an image); fd stays the caller's. An archive
  // whose first header cannot be read (cut short, or its headers encrypted)
  // is one all the same: its first NextMember gives the problem.
  // budget: what the archive this one lies in may still unpack, shared with
  // it; none for an archive of its own (its limits make a new budget).
  static std::optional<ArchiveReader> Open(int fd, ArchiveLimits limits = {},
                                           std::shared_ptr<ArchiveBudget> budget = nullptr);

  ArchiveReader(ArchiveReader&& other) noexcept;
  ArchiveReader& operator=(ArchiveReader&& other) noexcept;
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  ~ArchiveReader();

  // True for one file packed by a compressor: its one member has no name of
  // its own, the archive's file name without its packing extension is it.
  bool IsSingleFile() const { return single_file_; }
  // What this archive and those inside it may still unpack.
  const std::shared_ptr<ArchiveBudget>& Budget() const { return budget_; }

  // The next member, nothing at the end. kDamaged or kTooManyMembers end
  // the archive: no member follows them.
  struct Next {
    std::optional<ArchiveMember> member;
    ArchiveProblem problem = ArchiveProblem::kNone;
  };
  Next NextMember();

  // Unpacks the member NextMember gave last into sink, from offset 0: its
  // size, or the problem that kept it from being whole (what was written
  // then is no member and must be thrown away).
  struct Copied {
    std::uint64_t bytes = 0;
    ArchiveProblem problem = ArchiveProblem::kNone;
    int error = 0;  // the errno of a refused write
  };
  Copied CopyMember(ByteSink& sink);

 private:
  ArchiveReader(archive* handle, ArchiveLimits limits, bool single_file);
  static std::optional<ArchiveReader> OpenAlone(int fd, ArchiveLimits limits);

  archive* handle_ = nullptr;
  ArchiveLimits limits_;
  std::shared_ptr<ArchiveBudget> budget_;
  bool single_file_ = false;
  bool first_pending_ = false;  // Open read the first header already
  // The archive's first header could not be read: the first NextMember says
  // why, and nothing follows.
  ArchiveProblem first_problem_ = ArchiveProblem::kNone;
  std::size_t seen_ = 0;
  ArchiveMember current_;
};

// The text for a problem, for the console and standard error.
const char* ArchiveProblemText(ArchiveProblem problem);

}  // namespace kestra
