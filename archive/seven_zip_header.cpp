/*
 * Works out from a 7z file's own headers how much memory its coders would take.
 * SevenZipHeaderOutOfBounds checks the start header against the file size;
 * SevenZipLargestDictionary reads the header it points to and has ScanSevenZipHeader parse it. If
 * that header is itself packed, the scan describes the packed bytes and their coder, UnpackHeader
 * expands them, and the result is scanned again until a plain header shows the members' coders.
 * The parsing functions share one Reader whose failure is permanent, so they can read on after an
 * error and leave the verdict to the end.
 */
#include "archive/seven_zip_header.h"

#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace kestra {

namespace {

constexpr std::array<std::uint8_t, 6> kSignature = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
constexpr std::size_t kStartHeaderBytes = 32;
// A header bigger than this is no header of floppy images.
constexpr std::uint64_t kMaxHeaderBytes = std::uint64_t{16} << 20;

// The property ids of the 7z headers.
enum : std::uint8_t {
  // Zero is also what a failed Reader returns for a byte, so the loops that run until kEnd stop
  // when the header is cut short.
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kEncodedHeader = 0x17,
};

constexpr std::array<std::uint8_t, 3> kLzmaId = {0x03, 0x01, 0x01};
constexpr std::array<std::uint8_t, 1> kLzma2Id = {0x21};
constexpr std::array<std::uint8_t, 3> kPpmdId = {0x03, 0x04, 0x01};

// Counts of streams and folders are bounded so that no loop runs long on a
// made-up number.
constexpr std::uint64_t kMaxCount = 1'000'000;

std::uint32_t Le32(const std::uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | static_cast<std::uint64_t>(Le32(p + 4)) << 32;
}

template <std::size_t N>
bool SameId(const std::vector<std::uint8_t>& id, const std::array<std::uint8_t, N>& known) {
  return id.size() == N && std::equal(known.begin(), known.end(), id.begin());
}

// The memory a coder's dictionary (or model) takes, from its properties.
std::uint64_t CoderDictionary(const std::vector<std::uint8_t>& id,
                              const std::vector<std::uint8_t>& properties) {
  if ((SameId(id, kLzmaId) || SameId(id, kPpmdId)) && properties.size() >= 5) {
    // One byte of other settings comes first, then the size in four little-endian bytes: 5D 00 00
    // 00 04 gives 0x04000000, which is 64 MiB.
    return Le32(properties.data() + 1);
  }
  if (SameId(id, kLzma2Id) && !properties.empty()) {
    const unsigned bits = properties[0];
    // LZMA2 packs the size into one byte, the low bit choosing between 2 and 3 as the factor: 24
    // gives 2 << 23, or 16 MiB, and 25 gives 3 << 23, or 24 MiB. Values above 40 are undefined,
    // and the largest number makes the caller refuse them.
    if (bits > 40) return UINT64_MAX;
    if (bits == 40) return 0xFFFFFFFFu;
    return std::uint64_t{2 | (bits & 1u)} << (bits / 2 + 11);
  }
  return 0;
}

// A cursor over the header that fails once and stays failed.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool Ok() const { return ok_; }
  std::uint8_t Byte() {
    if (at_ >= bytes_.size()) return Fail();
    return bytes_[at_++];
  }
  // 7-Zip's variable-length number: the leading one bits of the first byte
  // say how many bytes follow.
  std::uint64_t Number() {
    // The bytes that follow are the low ones, and what is left of the first byte goes on top. For
    // 81 02, the top bit takes in 02, the next bit is clear, and the remaining 1 is shifted by 8:
    // 0x102, or 258. A first byte of FF means eight whole bytes follow.
    const std::uint8_t first = Byte();
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        const std::uint64_t high = first & (mask - 1u);
        return value | high << (8 * i);
      }
      value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
      mask = static_cast<std::uint8_t>(mask >> 1);
    }
    return value;
  }
  std::uint64_t Count() {
    const std::uint64_t n = Number();
    if (n > kMaxCount) Fail();
    // Zero after a failure keeps loops that run up to a count from starting.
    return ok_ ? n : 0;
  }
  void Skip(std::uint64_t n) {
    // Compared with what is left rather than as at_ + n, which could wrap for a huge n. The
    // subtraction cannot wrap, because at_ never passes the end.
    if (n > bytes_.size() - at_) {
      Fail();
      return;
    }
    at_ += static_cast<std::size_t>(n);
  }
  std::vector<std::uint8_t> Bytes(std::uint64_t n) {
    if (n > bytes_.size() - at_) {
      Fail();
      return {};
    }
    std::vector<std::uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += static_cast<std::size_t>(n);
    return out;
  }
  std::uint8_t Fail() {
    ok_ = false;
    // With the cursor at the end, later reads of a byte fail as well, so nothing after the first
    // error is taken for data.
    at_ = bytes_.size();
    return 0;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void SkipDigests(Reader& in, std::uint64_t streams) {
  std::uint64_t defined = streams;
  // A non-zero byte says that each stream has a digest. Otherwise a bit per stream follows,
  // highest bit first: for 10 streams, A0 40 marks three of them, so 12 bytes of CRCs are skipped.
  if (in.Byte() == 0) {
    defined = 0;
    for (std::uint64_t i = 0; i < streams; i += 8) {
      const std::uint8_t bits = in.Byte();
      for (int b = 0; b < 8 && i + static_cast<std::uint64_t>(b) < streams; ++b) {
        defined += (bits >> (7 - b)) & 1u;
      }
    }
  }
  in.Skip(defined * 4);
}

// One folder: its coders, then how their streams are bound. Returns the
// number of streams it puts out.
std::uint64_t ReadFolder(Reader& in, SevenZipHeaderScan& scan, bool first) {
  const std::uint64_t coders = in.Count();
  std::uint64_t ins = 0;
  std::uint64_t outs = 0;
  for (std::uint64_t c = 0; c < coders && in.Ok(); ++c) {
    // The low four bits are the length of the coder's id, 0x10 says that its stream counts are
    // given (one in and one out otherwise), and 0x20 that properties follow.
    const std::uint8_t flags = in.Byte();
    if ((flags & 0x80) != 0) in.Fail();  // alternative methods: never written
    const std::vector<std::uint8_t> id = in.Bytes(flags & 0x0Fu);
    const bool complex = (flags & 0x10) != 0;
    ins += complex ? in.Count() : 1;
    outs += complex ? in.Count() : 1;
    std::vector<std::uint8_t> properties;
    if ((flags & 0x20) != 0) properties = in.Bytes(in.Count());
    scan.largest_dictionary = std::max(scan.largest_dictionary, CoderDictionary(id, properties));
    if (first && c == 0) {
      scan.coder_id = id;
      scan.coder_properties = properties;
    }
  }
  if (first && coders != 1) scan.coder_id.clear();  // only one coder is unpacked here
  // Each coder's counts are bounded, but their sums are not until here. This also rules out zero
  // outs, which would make outs - 1 below wrap.
  if (outs == 0 || ins > kMaxCount || outs > kMaxCount) {
    in.Fail();
    return 0;
  }
  // Each output but the last feeds another coder's input, so there are outs - 1 pairs of indexes.
  // Inputs left unbound read packed streams, and their indexes are listed only if there are
  // several: with 7 ins and 4 outs, three pairs and then four indexes.
  for (std::uint64_t pair = 0; pair + 1 < outs; ++pair) {
    in.Number();
    in.Number();
  }
  const std::uint64_t bound = outs - 1;
  if (ins < bound) in.Fail();
  if (ins - bound > 1) {
    // If ins is smaller than bound, the difference wraps to a huge number; the Ok test is then
    // what keeps this loop from running.
    for (std::uint64_t i = 0; i < ins - bound && in.Ok(); ++i) in.Number();
  }
  return outs;
}

void ReadStreamsInfo(Reader& in, SevenZipHeaderScan& scan, bool record_first) {
  std::uint8_t id = in.Byte();
  if (id == kPackInfo) {
    scan.packed_offset = in.Number();
    const std::uint64_t streams = in.Count();
    for (id = in.Byte(); id != kEnd && in.Ok(); id = in.Byte()) {
      if (id == kSize) {
        for (std::uint64_t i = 0; i < streams; ++i) {
          const std::uint64_t size = in.Number();
          if (i == 0) scan.packed_size = size;
        }
      } else if (id == kCrc) {
        SkipDigests(in, streams);
      } else {
        // Other properties carry their own length, so they can be passed over without being
        // understood.
        in.Skip(in.Number());
      }
    }
    id = in.Byte();
  }
  if (id == kUnpackInfo) {
    if (in.Byte() != kFolder) in.Fail();
    const std::uint64_t folders = in.Count();
    if (in.Byte() != 0) in.Fail();  // folders kept elsewhere: not written by 7-Zip
    std::uint64_t outs = 0;
    std::uint64_t first_outs = 0;
    for (std::uint64_t f = 0; f < folders && in.Ok(); ++f) {
      const std::uint64_t folder_outs = ReadFolder(in, scan, record_first && f == 0);
      if (f == 0) first_outs = folder_outs;
      outs += folder_outs;
    }
    if (in.Byte() != kCodersUnpackSize) in.Fail();
    // The sum over many folders can be far larger than kMaxCount. The header's length bounds the
    // loop, since each number takes at least one byte and running out clears Ok.
    for (std::uint64_t i = 0; i < outs && in.Ok(); ++i) {
      const std::uint64_t size = in.Number();
      // The first folder's sizes come first; its last one is what it unpacks to.
      if (record_first && i + 1 == first_outs) scan.unpacked_size = size;
    }
  }
}

// Unpacks an encoded header with its one LZMA or LZMA2 coder; empty when
// that cannot be done here.
std::vector<std::uint8_t> UnpackHeader(const SevenZipHeaderScan& scan,
                                       const std::vector<std::uint8_t>& packed) {
  lzma_filter filters[2] = {};
  filters[0].id = SameId(scan.coder_id, kLzmaId)    ? LZMA_FILTER_LZMA1
                  : SameId(scan.coder_id, kLzma2Id) ? LZMA_FILTER_LZMA2
                                                    : LZMA_VLI_UNKNOWN;
  // liblzma takes a filter list that ends with this id. The same value in the first slot means
  // that the coder is not one handled here, which includes the id ReadFolder cleared.
  filters[1].id = LZMA_VLI_UNKNOWN;
  if (filters[0].id == LZMA_VLI_UNKNOWN ||
      lzma_properties_decode(&filters[0], nullptr, scan.coder_properties.data(),
                             scan.coder_properties.size()) != LZMA_OK) {
    return {};
  }
  std::vector<std::uint8_t> header(static_cast<std::size_t>(scan.unpacked_size));
  lzma_stream stream = LZMA_STREAM_INIT;
  // The raw decoder takes no memory limit and allocates the dictionary its options state, so the
  // caller must have checked largest_dictionary, and unpacked_size for the buffer above.
  lzma_ret status = lzma_raw_decoder(&stream, filters);
  // lzma_properties_decode got no allocator, so its options came from malloc. They are released
  // here whether or not the decoder could be set up.
  std::free(filters[0].options);
  if (status != LZMA_OK) return {};
  stream.next_in = packed.data();
  stream.avail_in = packed.size();
  stream.next_out = header.data();
  stream.avail_out = header.size();
  // A 7z stream has no end marker: it ends when the header is whole.
  for (;;) {
    const std::size_t out_before = stream.avail_out;
    const std::size_t in_before = stream.avail_in;
    status = lzma_code(&stream, LZMA_RUN);
    if (status != LZMA_OK || stream.avail_out == 0) break;
    // No movement on either side means that the packed bytes ran out before the header was whole.
    if (stream.avail_out == out_before && stream.avail_in == in_before) break;
  }
  const bool whole = stream.avail_out == 0;
  lzma_end(&stream);
  return whole ? header : std::vector<std::uint8_t>{};
}

// Fills out completely or returns false, going on after short reads; reaching the end of the file
// counts as failure. pread leaves the descriptor's position alone, so libarchive still starts at
// the offset 0 that Open sought to.
bool ReadAt(int fd, std::uint64_t offset, std::vector<std::uint8_t>& out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<SevenZipHeaderScan> ScanSevenZipHeader(std::span<const std::uint8_t> header) {
  Reader in(header);
  SevenZipHeaderScan scan;
  const std::uint8_t kind = in.Byte();
  if (kind == kEncodedHeader) {
    scan.encoded = true;
    ReadStreamsInfo(in, scan, true);
  } else if (kind == kHeader) {
    std::uint8_t id = in.Byte();
    if (id == kArchiveProperties) {
      for (std::uint8_t type = in.Byte(); type != kEnd && in.Ok(); type = in.Byte()) {
        in.Skip(in.Number());
      }
      id = in.Byte();
    }
    if (id == kAdditionalStreamsInfo) {
      ReadStreamsInfo(in, scan, false);
      id = in.Byte();
    }
    if (id == kMainStreamsInfo) ReadStreamsInfo(in, scan, false);
  } else {
    return std::nullopt;
  }
  // Errors met at any depth of the parsing show up here, as Reader never recovers from one.
  if (!in.Ok()) return std::nullopt;
  return scan;
}

bool SevenZipHeaderOutOfBounds(int fd) {
  std::vector<std::uint8_t> start(kStartHeaderBytes);
  struct stat st;
  if (!ReadAt(fd, 0, start) || !std::equal(kSignature.begin(), kSignature.end(), start.begin()) ||
      fstat(fd, &st) != 0) {
    return false;
  }
  const std::uint64_t next_offset = Le64(start.data() + 12);
  const std::uint64_t next_size = Le64(start.data() + 20);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  // These tests come first so that the sum below cannot wrap. The offset counts from the end of
  // the start header: in a file of 1000 bytes, offset 868 with size 100 just fits, and 869 does
  // not.
  if (next_size > kMaxHeaderBytes || next_offset > file_size) return true;
  return kStartHeaderBytes + next_offset + next_size > file_size;
}

std::optional<std::uint64_t> SevenZipLargestDictionary(int fd, std::uint64_t limit) {
  std::vector<std::uint8_t> start(kStartHeaderBytes);
  if (!ReadAt(fd, 0, start) || !std::equal(kSignature.begin(), kSignature.end(), start.begin())) {
    return std::nullopt;
  }
  const std::uint64_t next_offset = Le64(start.data() + 12);
  const std::uint64_t next_size = Le64(start.data() + 20);
  // The offset is bounded so that adding the start header's 32 bytes cannot wrap.
  if (next_size == 0 || next_size > kMaxHeaderBytes || next_offset > UINT64_MAX / 2) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> header(static_cast<std::size_t>(next_size));
  if (!ReadAt(fd, kStartHeaderBytes + next_offset, header)) return std::nullopt;
  std::optional<SevenZipHeaderScan> scan = ScanSevenZipHeader(header);
  // An encoded header may itself be encoded again; 7-Zip does it once.
  for (int level = 0; level < 4 && scan && scan->encoded; ++level) {
    // Both limits are checked before UnpackHeader, which allocates the dictionary and the output
    // buffer at these sizes.
    if (scan->largest_dictionary > limit) return scan->largest_dictionary;
    if (scan->unpacked_size > std::min(limit, kMaxHeaderBytes)) return UINT64_MAX;
    if (scan->packed_size > kMaxHeaderBytes) return std::nullopt;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(scan->packed_size));
    if (!ReadAt(fd, kStartHeaderBytes + scan->packed_offset, packed)) return std::nullopt;
    header = UnpackHeader(*scan, packed);
    if (header.empty()) return std::nullopt;
    scan = ScanSevenZipHeader(header);
  }
  // Still encoded after four rounds counts as unreadable. Otherwise the scan is of the plain
  // header, and its value covers the members' coders; those that packed the headers were held to
  // the limit in the loop.
  if (!scan || scan->encoded) return std::nullopt;
  return scan->largest_dictionary;
}

}  // namespace kestra
