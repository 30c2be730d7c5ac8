#include "fat/code_page_evidence.h"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "disk/attributes.h"
#include "fat/dir_entry.h"
#include "fat/directory_chain.h"
#include "text/ascii.h"

namespace kestra {

namespace {

// A directory still to be read, and how deep it lies: the root's entries
// are at depth 0.
struct PendingDirectory {
  std::uint16_t first_cluster = 0;
  int depth = 0;
};

class EvidenceWalk {
 public:
  explicit EvidenceWalk(const FatVolume& volume) : volume_(volume) {}

  // A list of directories still to read rather than recursion: the stack
  // stays flat however deep the tree.
  CodePageEvidence Gather() {
    Take(volume_.RootDirectory(), 0);
    std::vector<std::uint8_t> buffer;
    while (!pending_.empty()) {
      const PendingDirectory directory = pending_.back();
      pending_.pop_back();
      // The whole directory at once: each cluster is read once per image,
      // so no directory holds more than the image does.
      ReadDirectoryChain(volume_, directory.first_cluster, walked_, buffer);
      Take(buffer, directory.depth);
    }
    return std::move(evidence_);
  }

 private:
  void Take(std::span<const std::uint8_t> buffer, int depth) {
    // The short names are decoded on the way, in a page that does not
    // matter here: only their stored bytes are kept, and only those with a
    // byte of 80h or more (ASCII reads alike in every page).
    WalkDirectoryBuffer(buffer, NameRules{}, [&](const DirEntry& entry) {
      ShortNameBytes bytes = ShortNameBytesOf(entry.stored_name);
      if (!IsAsciiText(bytes.base) || !IsAsciiText(bytes.extension)) {
        if (entry.has_long_name) evidence_.aliased.push_back({bytes, entry.name});
        evidence_.short_names.push_back(std::move(bytes));
      }
      // As the walks do: a directory at the deepest level is not entered.
      if ((entry.attributes & kAttrDirectory) != 0 && depth < kMaxDirectoryDepth &&
          !WasWalked(walked_, entry.first_cluster)) {
        pending_.push_back({entry.first_cluster, depth + 1});
      }
    });
  }

  const FatVolume& volume_;
  WalkedClusters walked_;
  std::vector<PendingDirectory> pending_;
  CodePageEvidence evidence_;
};

}  // namespace

CodePageEvidence GatherCodePageEvidence(const FatVolume& volume) {
  return EvidenceWalk(volume).Gather();
}

CodePageChoice DiskCodePage(const FatVolume& volume, const CodePage& locale_page) {
  return ChooseCodePage(GatherCodePageEvidence(volume), locale_page);
}

std::optional<CodePageChoice> DiskCodePage(ByteSource& image, const BootParamBlock& params,
                                           const CodePage& locale_page) {
  const std::optional<FatVolume> volume = FatVolume::Open(image, params);
  if (!volume) return std::nullopt;
  return DiskCodePage(*volume, locale_page);
}

}  // namespace kestra
