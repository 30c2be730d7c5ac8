/*
 * Opens a file as an archive, hands out its members in order and unpacks them one at a time within
 * limits. Open checks stated header bounds and memory needs before libarchive sees the file, then
 * reads the first member's header and keeps it for the first NextMember. From there a caller
 * alternates NextMember with CopyMember for the members it wants; both work on the same libarchive
 * handle and on current_. Bytes and members are also charged to an ArchiveBudget, which several
 * readers can share, while the limits apply to each reader alone.
 */
#include "archive/archive_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>

#include "archive/libarchive_calls.h"
#include "archive/seven_zip_header.h"
#include "archive/zip_header.h"

namespace kestra {

namespace {

// Serves both as the block size libarchive reads the file with and as the size of CopyMember's
// buffer.
constexpr std::size_t kReadBlock = std::size_t{64} * 1024;

// Only a reader that Open made calls it: Open asks first whether it loaded.
const LibarchiveCalls& Lib() {
  return *Libarchive();
}

// The compressors whose single packed file is taken; libarchive's raw
// format would take any file at all, so alone it means nothing.
bool IsTakenCompressor(int code) {
  return code == ARCHIVE_FILTER_GZIP || code == ARCHIVE_FILTER_XZ || code == ARCHIVE_FILTER_BZIP2 ||
         code == ARCHIVE_FILTER_ZSTD;
}

// Compares only the family part of the code, since libarchive adds the variant in the low bits:
// ustar is 0x30001 and matches ARCHIVE_FORMAT_TAR, 0x30000, once masked.
bool IsTakenFormat(int format) {
  const int base = format & ARCHIVE_FORMAT_BASE_MASK;
  return base == ARCHIVE_FORMAT_ZIP || base == ARCHIVE_FORMAT_7ZIP || base == ARCHIVE_FORMAT_RAR ||
         base == ARCHIVE_FORMAT_RAR_V5 || base == ARCHIVE_FORMAT_TAR;
}

// The first bytes of a file packed by one of the taken compressors: such a
// file cut short is a damaged archive, though libarchive cannot open it.
bool StartsLikePackedFile(int fd) {
  constexpr std::array<std::uint8_t, 2> kGzip = {0x1F, 0x8B};
  constexpr std::array<std::uint8_t, 6> kXz = {0xFD, '7', 'z', 'X', 'Z', 0x00};
  constexpr std::array<std::uint8_t, 3> kBzip2 = {'B', 'Z', 'h'};
  constexpr std::array<std::uint8_t, 4> kZstd = {0x28, 0xB5, 0x2F, 0xFD};
  std::array<std::uint8_t, 6> head{};
  // pread leaves the file offset alone and reads from the start, wherever libarchive's own reading
  // has moved it.
  const ssize_t got = pread(fd, head.data(), head.size(), 0);
  if (got < 0) return false;
  // The length test is needed because head is zero filled: a five-byte file holding FD "7zXZ"
  // would otherwise match the xz magic, whose sixth byte is zero.
  const auto starts = [&](const auto& magic) {
    return static_cast<std::size_t>(got) >= magic.size() &&
           std::equal(magic.begin(), magic.end(), head.begin());
  };
  return starts(kGzip) || starts(kXz) || starts(kBzip2) || starts(kZstd);
}

// Makes a handle that knows just the taken filters and formats, plus raw. Raw is what lets a
// single packed file open at all; since it also accepts plain files, OpenAlone has to sort those
// out afterwards. The caller owns the handle.
archive* NewReader() {
  archive* handle = Lib().archive_read_new();
  if (handle == nullptr) return nullptr;
  Lib().archive_read_support_filter_gzip(handle);
  Lib().archive_read_support_filter_xz(handle);
  Lib().archive_read_support_filter_bzip2(handle);
  Lib().archive_read_support_filter_zstd(handle);
  Lib().archive_read_support_format_zip(handle);
  Lib().archive_read_support_format_7zip(handle);
  Lib().archive_read_support_format_rar(handle);
  Lib().archive_read_support_format_rar5(handle);
  Lib().archive_read_support_format_tar(handle);
  Lib().archive_read_support_format_raw(handle);
  return handle;
}

// Copies what is needed out of the entry, because the entry belongs to the handle and is reused
// for the next header.
ArchiveMember Describe(archive_entry* entry) {
  ArchiveMember member;
  const char* name = Lib().archive_entry_pathname(entry);
  member.name = name != nullptr ? name : "";
  member.regular = Lib().archive_entry_filetype(entry) == AE_IFREG;
  member.directory = Lib().archive_entry_filetype(entry) == AE_IFDIR;
  // A negative size is treated as not declared: cast to unsigned, -1 would become the largest
  // 64-bit value and the member would be refused as too large.
  if (Lib().archive_entry_size_is_set(entry) != 0 && Lib().archive_entry_size(entry) >= 0) {
    member.declared_size = static_cast<std::uint64_t>(Lib().archive_entry_size(entry));
  }
  member.encrypted = Lib().archive_entry_is_encrypted(entry) != 0;
  return member;
}

}  // namespace

std::optional<ArchiveReader> ArchiveReader::Open(int fd, ArchiveLimits limits,
                                                 std::shared_ptr<ArchiveBudget> budget) {
  std::optional<ArchiveReader> opened = OpenAlone(fd, limits);
  if (!opened) return opened;
  // A budget passed in is shared, so what this reader uses is gone for its other holders too.
  // Without one, the reader starts with the full amounts from its own limits.
  opened->budget_ =
      budget != nullptr
          ? std::move(budget)
          : std::make_shared<ArchiveBudget>(ArchiveBudget{limits.total_bytes, limits.members});
  return opened;
}

// Does the work of Open except for the budget, which stays null here. NextMember and CopyMember
// use the budget without a null check, so a reader must get one before it reaches a caller.
std::optional<ArchiveReader> ArchiveReader::OpenAlone(int fd, ArchiveLimits limits) {
  if (Libarchive() == nullptr) return std::nullopt;
  // libarchive reads on from the descriptor's current offset, so it has to stand at the start. A
  // descriptor that cannot seek, such as a pipe, ends here.
  if (lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
  archive* handle = NewReader();
  if (handle == nullptr) return std::nullopt;
  // Before libarchive reads a 7z's headers: it allocates what a header says
  // it is, and the dictionary of the coder that packed it.
  if (SevenZipHeaderOutOfBounds(fd)) {
    // The reader takes over the handle although no file was opened with it. NextMember reports the
    // problem and frees it.
    ArchiveReader reader(handle, limits, false);
    reader.first_problem_ = ArchiveProblem::kDamaged;
    return reader;
  }
  const std::optional<std::uint64_t> dictionary =
      SevenZipLargestDictionary(fd, limits.dictionary_bytes);
  // A zip's PPMd members as well: their model is allocated at the size their
  // first bytes state.
  const std::optional<std::uint64_t> ppmd = ZipLargestPpmdMemory(fd);
  // An empty result means the check had nothing to say, and libarchive goes on to judge the file.
  // The limit itself is still allowed: with the default, a model of 64 MB passes and one of 65 MB
  // does not.
  if ((dictionary && *dictionary > limits.dictionary_bytes) ||
      (ppmd && *ppmd > limits.dictionary_bytes)) {
    ArchiveReader reader(handle, limits, false);
    reader.first_problem_ = ArchiveProblem::kTooMuchMemory;
    return reader;
  }
  archive_entry* entry = nullptr;
  const bool opened = Lib().archive_read_open_fd(handle, fd, kReadBlock) == ARCHIVE_OK;
  const int first_header = opened ? Lib().archive_read_next_header(handle, &entry) : ARCHIVE_FATAL;
  const int format = opened ? Lib().archive_format(handle) : 0;
  // ARCHIVE_WARN still delivers a usable entry; only the codes below it, ARCHIVE_FAILED and
  // ARCHIVE_FATAL, count as failure.
  if (first_header < ARCHIVE_WARN) {
    // Known by its magic bytes, but not even its first member can be read:
    // an archive all the same, which says so instead of passing for no kind.
    if (!IsTakenFormat(format) && !StartsLikePackedFile(fd)) {
      // No reader owns the handle yet, so each return without one has to free it.
      Lib().archive_read_free(handle);
      return std::nullopt;
    }
    // Only a format libarchive settled on can say whether it is encrypted:
    // asked without one (a packed file whose stream breaks at once),
    // libarchive reads a format it never set up (the archive fuzzer found it).
    const bool encrypted =
        IsTakenFormat(format) && Lib().archive_read_has_encrypted_entries(handle) > 0;
    ArchiveReader reader(handle, limits, false);
    // libarchive answers with a negative number when it cannot tell or does not support the
    // question, which is why only a value above zero counts as encrypted.
    reader.first_problem_ = encrypted ? ArchiveProblem::kEncrypted : ArchiveProblem::kDamaged;
    return reader;
  }
  const bool raw = (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_RAW;
  // libarchive counts its own pass-through stage as a filter: a plain file gives 1, a gzip file 2.
  const bool packed = Lib().archive_filter_count(handle) > 1 &&
                      IsTakenCompressor(Lib().archive_filter_code(handle, 0));
  // A plain image comes out as raw with no compressor and is turned away; the same image in gzip
  // is raw and packed, so it is taken as a single file. A tar in gzip has a taken format, and
  // packed plays no part.
  if (raw ? !packed : !IsTakenFormat(format)) {
    Lib().archive_read_free(handle);
    return std::nullopt;
  }
  ArchiveReader reader(handle, limits, raw);
  reader.current_ = Describe(entry);
  // The header was already consumed to recognise the file. Without this flag the first NextMember
  // would read the second header and the first member would be lost.
  reader.first_pending_ = true;
  return reader;
}

// Takes ownership of handle, which the destructor frees. The budget is left for Open to set.
ArchiveReader::ArchiveReader(archive* handle, ArchiveLimits limits, bool single_file)
    : handle_(handle), limits_(limits), single_file_(single_file) {}

// Leaves other with a null handle, so the handle is freed once and other's NextMember and
// CopyMember return before they touch the budget that moved away.
ArchiveReader::ArchiveReader(ArchiveReader&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      limits_(other.limits_),
      budget_(std::move(other.budget_)),
      single_file_(other.single_file_),
      first_pending_(other.first_pending_),
      first_problem_(other.first_problem_),
      seen_(other.seen_),
      current_(std::move(other.current_)) {}

ArchiveReader& ArchiveReader::operator=(ArchiveReader&& other) noexcept {
  if (this != &other) {
    // The handle held so far must go before it is overwritten. The self-assignment test above
    // keeps this from freeing the very handle that is being moved.
    if (handle_ != nullptr) Lib().archive_read_free(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    limits_ = other.limits_;
    budget_ = std::move(other.budget_);
    single_file_ = other.single_file_;
    first_pending_ = other.first_pending_;
    first_problem_ = other.first_problem_;
    seen_ = other.seen_;
    current_ = std::move(other.current_);
  }
  return *this;
}

// Frees libarchive's state only; the descriptor was the caller's and stays open. It must outlast
// the reader's use, since members are read from it on demand.
ArchiveReader::~ArchiveReader() {
  if (handle_ != nullptr) Lib().archive_read_free(handle_);
}

// A result with neither member nor problem means the end, which is also what a reader without a
// handle gives.
ArchiveReader::Next ArchiveReader::NextMember() {
  Next next;
  if (handle_ == nullptr) return next;
  if (first_problem_ != ArchiveProblem::kNone) {
    // The problem is given once. Freeing the handle makes later calls report the end.
    next.problem = std::exchange(first_problem_, ArchiveProblem::kNone);
    Lib().archive_read_free(std::exchange(handle_, nullptr));
    return next;
  }
  if (first_pending_) {
    first_pending_ = false;
  } else {
    archive_entry* entry = nullptr;
    // Also skips whatever is left of the current member's data, so a caller may pass over a member
    // without calling CopyMember.
    const int status = Lib().archive_read_next_header(handle_, &entry);
    if (status == ARCHIVE_EOF) return next;
    if (status < ARCHIVE_WARN) {
      next.problem = ArchiveProblem::kDamaged;
      return next;
    }
    current_ = Describe(entry);
  }
  // Every header counts, directories included. With a limit of 10,000 the 10,001st is refused, and
  // only members that pass are charged to the budget.
  if (++seen_ > limits_.members || budget_->members_left == 0) {
    next.problem = ArchiveProblem::kTooManyMembers;
    return next;
  }
  --budget_->members_left;
  next.member = current_;
  return next;
}

// Reads from where the handle stands, so it works once per member and only before the next
// NextMember. The checks ahead of the loop leave the sink untouched; a problem inside the loop may
// come after some blocks were written.
ArchiveReader::Copied ArchiveReader::CopyMember(ByteSink& sink) {
  Copied copied;
  if (handle_ == nullptr) {
    copied.problem = ArchiveProblem::kDamaged;
    return copied;
  }
  if (current_.encrypted) {
    copied.problem = ArchiveProblem::kEncrypted;
    return copied;
  }
  // Saves unpacking when the header already admits too much. The loop still counts for itself, as
  // the size may be missing or false.
  if (current_.declared_size && *current_.declared_size > limits_.member_bytes) {
    copied.problem = ArchiveProblem::kTooLarge;
    return copied;
  }
  std::array<std::uint8_t, kReadBlock> block{};
  for (;;) {
    const la_ssize_t n = Lib().archive_read_data(handle_, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      // A member that only says so when its data is read.
      copied.problem = Lib().archive_read_has_encrypted_entries(handle_) > 0
                           ? ArchiveProblem::kEncrypted
                           : ArchiveProblem::kDamaged;
      return copied;
    }
    const auto count = static_cast<std::size_t>(n);
    // A bomb stops at the limit, whatever its header said.
    if (copied.bytes + count > limits_.member_bytes) {
      copied.problem = ArchiveProblem::kTooLarge;
      return copied;
    }
    // Emptying the budget makes the refusal last: with 100 bytes left and a block of 4096, nothing
    // is written, and later data of any reader sharing the budget is refused too, even if it would
    // have fitted in the 100.
    if (count > budget_->bytes_left) {
      budget_->bytes_left = 0;
      copied.problem = ArchiveProblem::kTooMuchInAll;
      return copied;
    }
    // Charged before the write and not given back if the write fails, because the budget measures
    // what was unpacked.
    budget_->bytes_left -= count;
    const Result<std::size_t> written =
        sink.WriteAt(copied.bytes, std::span<const std::uint8_t>(block.data(), count));
    // A short write carries no error code of its own, so it is reported as ENOSPC.
    if (!written || *written != count) {
      copied.problem = ArchiveProblem::kCannotWrite;
      copied.error = written ? ENOSPC : written.error();
      return copied;
    }
    copied.bytes += count;
  }
  // Reached only when the data ended normally. A member without a declared size has nothing to be
  // compared with.
  if (current_.declared_size && *current_.declared_size != copied.bytes) {
    copied.problem = ArchiveProblem::kSizeMismatch;
  }
  return copied;
}

// The figures are fixed text equal to the defaults in ArchiveLimits, so a change there needs one
// here as well.
const char* ArchiveProblemText(ArchiveProblem problem) {
  switch (problem) {
    case ArchiveProblem::kNone:
      return "";
    case ArchiveProblem::kTooLarge:
      return "member larger than the 64 MB limit";
    case ArchiveProblem::kSizeMismatch:
      return "member data not of its declared size";
    case ArchiveProblem::kEncrypted:
      return "encrypted member";
    case ArchiveProblem::kDamaged:
      return "damaged or truncated archive";
    case ArchiveProblem::kTooManyMembers:
      return "more than 10000 members";
    case ArchiveProblem::kTooMuchMemory:
      return "needs more than 64 MB of memory to unpack";
    case ArchiveProblem::kCannotWrite:
      return "cannot write the member";
    case ArchiveProblem::kTooMuchInAll:
      return "the archive unpacks to more than 1 GB in all";
  }
  return "";
}

}  // namespace kestra
