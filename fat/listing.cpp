// The listing walk: one report per file and directory, in pre-order. Nothing
// is written to disk.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dosfile/attributes.h"
#include "fat/dir_entry.h"
#include "fat/directory_chain.h"
#include "fat/fat_volume.h"
#include "fat/file_check.h"
#include "fat/image_reader.h"

namespace kestra {

namespace {

struct ListWalk {
  const FatVolume& volume;
  NameRules names;
  WalkEvents& events;
  WalkedClusters walked;
  // Subdirectories entered on the way down to the one being listed.
  int depth = 0;
  // --test: every file's clusters read after its entry is reported.
  FileCheckBuffers* check = nullptr;
  const EntryFilter* filter = nullptr;
};

void ListDir(std::span<const std::uint8_t> buffer, const std::string& prefix, ListWalk& walk);

void ReportDamage(const std::string& path, ListWalk& walk) {
  walk.events.ProblemFound({ProblemKind::kDamagedDirectory, path, 0});
}

// prefix is the path of the directory the entry stands in with a "/" after
// it, empty in the root.
void ListEntry(const DirEntry& entry, const std::string& prefix, ListWalk& walk) {
  const std::string path = prefix + entry.name;
  const bool is_directory = (entry.attributes & kAttrDirectory) != 0;
  if (walk.filter != nullptr && !walk.filter->Takes(path, is_directory)) return;
  walk.events.Listed(ReportOf(entry, path));
  if ((entry.attributes & kAttrDirectory) == 0) {
    if (walk.check == nullptr) return;
    const std::optional<FileDamage> damage =
        CheckFileChain(walk.volume, entry.first_cluster, entry.size, *walk.check);
    if (damage) walk.events.ProblemFound({damage->kind, path, damage->error});
    return;
  }
  if (walk.depth == kMaxDirectoryDepth) {
    ReportDamage(path, walk);
    return;
  }
  std::vector<std::uint8_t> directory;
  const bool whole = ReadDirectoryChain(walk.volume, entry.first_cluster, walk.walked, directory);
  ++walk.depth;
  ListDir(directory, path + "/", walk);
  --walk.depth;
  if (!whole) ReportDamage(path, walk);
}

void ListDir(std::span<const std::uint8_t> buffer, const std::string& prefix, ListWalk& walk) {
  WalkDirectoryBuffer(buffer, walk.names,
                      [&](const DirEntry& entry) { ListEntry(entry, prefix, walk); });
}

}  // namespace

bool ListImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
               WalkEvents& events, const EntryFilter* filter) {
  const std::optional<FatVolume> volume = FatVolume::Open(image, params);
  if (!volume) {
    events.ProblemFound({ProblemKind::kBadLayout, {}, 0});
    return false;
  }
  ListWalk walk{*volume, names, events, {}, 0, nullptr, filter};
  ListDir(volume->RootDirectory(), std::string(), walk);
  return true;
}

bool TestImage(ByteSource& image, const BootParamBlock& params, const NameRules& names,
               WalkEvents& events, const EntryFilter* filter) {
  const std::optional<FatVolume> volume = FatVolume::Open(image, params);
  if (!volume) {
    events.ProblemFound({ProblemKind::kBadLayout, {}, 0});
    return false;
  }
  FileCheckBuffers buffers;
  ListWalk walk{*volume, names, events, {}, 0, &buffers, filter};
  ListDir(volume->RootDirectory(), std::string(), walk);
  return true;
}

}  // namespace kestra
