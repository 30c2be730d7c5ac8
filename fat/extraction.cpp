// The extraction walk: every directory and file of the image is recreated in
// the current directory, each file copied cluster by cluster under its own
// progress bar, then given its times and attributes.
//
// Names come from the image and are not trusted: each one becomes a single
// safe component through SafeHostComponent and every service works on that
// component relative to the current directory, never on the displayed path
// (which the 255-byte cut may shorten).
#include <memory>
#include <span>
#include <vector>

#include "console/console.h"
#include "dosfile/attributes.h"
#include "dosfile/dir_tree_node.h"
#include "dosfile/directories.h"
#include "dosfile/flags.h"
#include "fat/dir_entry.h"
#include "fat/fat_table.h"
#include "fat/host_name.h"
#include "fat/image_reader.h"
#include "fat/walk_guard.h"
#include "fat/walk_lines.h"
#include "formats/progress_bar.h"
#include "text/string_helpers.h"

namespace {

struct ExtractWalk {
  DosHandle image;
  WalkedClusters walked;
  // The current directory as shown ("C:\OUT\DOCS"), kept along the walk for
  // the depths where the host's path no longer fits a short string.
  ShortString shown_dir;
  // Set when the walk could not get back to a directory it had left: from then
  // on nothing more is written, since we no longer know where we are.
  bool lost = false;
  // Subdirectories entered on the way down to the current one.
  int depth = 0;
};

void ExtractDir(PDirTreeNode& link, std::span<const std::uint8_t> buffer, ExtractWalk& walk);

// The current directory with its drive, "C:" at the root; empty when the
// host's path is too long to be given.
ShortString CurrentDir() {
  ShortString cwd;
  DosfGetCurDir(0, cwd);
  if (!DosfOk()) return ShortString();
  ShortString dir;
  dir.PushBack(DosfCurrentDrive());
  dir.Append(":");
  if (!cwd.empty()) dir += ShortString("\\") + cwd;
  return dir;
}

// Drive, current directory and name, as the user sees where the entry goes.
ShortString HostPath(const ExtractWalk& walk, const ShortString& name) {
  const ShortString dir = CurrentDir();
  return (dir.empty() ? walk.shown_dir : dir) + ShortString("\\") + name;
}

// True when inside is a directory right below outside, both as CurrentDir
// gives them. A symbolic link in the destination would lead elsewhere.
bool IsDirectChild(const ShortString& outside, const ShortString& inside) {
  const ShortString prefix = outside + ShortString("\\");
  if (inside.size() <= prefix.size() || !inside.view().starts_with(prefix.view())) return false;
  for (std::size_t i = prefix.size(); i < inside.size(); ++i) {
    const auto byte = static_cast<unsigned char>(inside[i]);
    if (IsGbkLeadByte(byte)) {
      ++i;  // the trail byte may be 5Ch and is no separator
    } else if (byte == '\\') {
      return false;
    }
  }
  return true;
}

// Enters the subdirectory component (created if needed). Where both paths can
// be read it makes sure the walk really stands right below outside, and on
// any doubt goes back there. The attributes are set from inside, once sure.
bool EnterDirectory(const ShortString& component, std::uint16_t attributes,
                    const ShortString& outside, ExtractWalk& walk) {
  DosfMkDir(component);
  DosfChDir(component);
  if (!DosfOk()) return false;
  const ShortString inside = CurrentDir();
  const bool readable = !outside.empty() && !inside.empty() && outside.size() < 254;
  if (readable && !IsDirectChild(outside, inside)) {
    DosfChDir(outside.size() == 2 ? outside + ShortString("\\") : outside);
    walk.lost = !DosfOk();
    return false;
  }
  DosfSetAttr(".", attributes & ~kAttrDirectory);
  return true;
}

// Back up one level after a subdirectory; anything but the directory we left
// means the walk is lost.
void LeaveDirectory(const ShortString& outside, ExtractWalk& walk, const ShortString& path) {
  DosfChDir("..");
  if (DosfOk() && (outside.empty() || CurrentDir() == outside)) return;
  walk.lost = true;
  WriteProblemLine("Can't return from directory ", path);
}

void ExtractDirectory(DirTreeNode& node, ExtractWalk& walk) {
  const ShortString component = SafeHostComponent(node.Name);
  if (component.empty()) {
    WriteProblemLine("Can't create directory ", HostPath(walk, node.Name));
    return;
  }
  const ShortString path = HostPath(walk, component);
  if (WasWalked(walk.walked, node.FirstCluster) || walk.depth == kMaxDirectoryDepth) {
    WriteProblemLine("Damaged directory: ", path);
    return;
  }
  TextColor(EntryColor(node.Attr));
  Write(" +");
  WriteLine(path.view());
  const ShortString outside = CurrentDir();
  if (!EnterDirectory(component, node.Attr, outside, walk)) {
    WriteProblemLine("Can't create directory ", path);
    return;
  }
  const ShortString shown_outside = walk.shown_dir;
  walk.shown_dir = path;
  std::vector<std::uint8_t> directory;
  const bool whole = ReadDirectoryChain(walk.image, node.FirstCluster, walk.walked, directory);
  ++walk.depth;
  ExtractDir(node.Child, directory, walk);
  --walk.depth;
  walk.shown_dir = shown_outside;
  if (walk.lost) return;
  LeaveDirectory(outside, walk, path);
  if (!whole) WriteProblemLine("Damaged directory: ", path);
}

enum class CopyOutcome { kComplete, kDamagedChain, kReadFailed, kWriteFailed };

// The copy loop: one cluster per step, the next cluster looked up before this
// one is read, the bar updated after each step. A chain that comes back to a
// cluster it has passed, or runs longer than the image has clusters, is
// damaged; a short write (a full disk) ends the copy.
CopyOutcome CopyClusters(DosHandle image, const DirTreeNode& node, DosHandle output) {
  std::vector<std::uint8_t> buffer(BytesPerCluster);
  std::vector<bool> passed(0x1000, false);
  const std::int32_t size = node.Size;
  std::int32_t written = 0;
  std::uint32_t steps = 0;
  std::uint16_t c = node.FirstCluster;
  while (ContinuesChain(c) && written < size) {
    if (passed[c] || ++steps > MaxChainLength()) return CopyOutcome::kDamagedChain;
    passed[c] = true;
    std::int32_t position = ClusterOffset(c);
    c = NextCluster(c);
    std::uint32_t n = BytesPerCluster;
    if (!ContinuesChain(c) || size - written < BytesPerCluster) {
      n = static_cast<std::uint32_t>(size) % BytesPerCluster;
      if (n == 0) n = BytesPerCluster;
    }
    DosfSeek(image, position, kSeekStart);
    if (!DosfOk()) return CopyOutcome::kReadFailed;
    DosfRead(image, n, buffer.data());
    if (!DosfOk()) return CopyOutcome::kReadFailed;
    const std::uint32_t wanted = n;
    DosfWrite(output, n, buffer.data());
    if (!DosfOk() || n < wanted) return CopyOutcome::kWriteFailed;
    written += static_cast<std::int32_t>(n);
    if (size > written) {
      ProgressBarShow(static_cast<double>(written) / size);
    } else {
      ProgressBarFull();
    }
  }
  return CopyOutcome::kComplete;
}

void ReportCopy(CopyOutcome outcome, const ShortString& path) {
  switch (outcome) {
    case CopyOutcome::kComplete:
      break;
    case CopyOutcome::kDamagedChain:
      WriteProblemLine("Damaged file: ", path);
      break;
    case CopyOutcome::kReadFailed:
      WriteProblemLine("Can't read image for ", path);
      break;
    case CopyOutcome::kWriteFailed:
      WriteProblemLine("Can't write file ", path);
      break;
  }
}

void ExtractFile(DirTreeNode& node, ExtractWalk& walk) {
  const ShortString component = SafeHostComponent(node.Name);
  if (component.empty()) {
    WriteProblemLine("Can't create file ", HostPath(walk, node.Name));
    return;
  }
  const ShortString path = HostPath(walk, component);
  // Only a file this run has created may be cleaned up after a failed create.
  std::uint16_t existing_attributes = 0;
  DosfGetAttr(component, existing_attributes);
  const bool existed = DosfOk();
  DosHandle output = 0;
  DosfCreate(component, output, kAccessWrite, kAttrArchive);
  if (!DosfOk()) {
    WriteProblemLine("Can't create file ", path);
    if (!existed) DosfDelete(component);
    return;
  }
  Write("  ");
  TextColor(EntryColor(node.Attr));
  WriteLine(path.view());
  ProgressBarOpen();
  const CopyOutcome outcome = CopyClusters(walk.image, node, output);
  // Times on the open handle, after all data; attributes only once it is
  // closed, so read-only cannot stop the writes before it.
  DosfSetCreationTime(output, node.CreationTime, node.CreationHundredths);
  DosfSetAccessDate(output, node.LastAccessTime);
  DosfSetFileTime(output, node.WriteTime);
  DosfClose(output);
  DosfSetAttr(component, node.Attr);
  ProgressBarClose();
  ReportCopy(outcome, path);
}

void ExtractEntry(DirTreeNode& node, ExtractWalk& walk) {
  if (walk.lost) return;
  if ((node.Attr & kAttrDirectory) != 0) {
    ExtractDirectory(node, walk);
  } else {
    ExtractFile(node, walk);
    node.Child = nullptr;
  }
}

void ExtractDir(PDirTreeNode& link, std::span<const std::uint8_t> buffer, ExtractWalk& walk) {
  auto node = std::make_unique<DirTreeNode>();
  link = node.get();
  WalkDirectoryBuffer(buffer, *node, [&](DirTreeNode& entry) { ExtractEntry(entry, walk); });
  link = nullptr;
}

}  // namespace

bool ExtractImage(DosHandle image) {
  if (!DosfOk()) return false;
  std::vector<std::uint8_t> root;
  if (!OpenImageLayout(image, root)) {
    WriteBadLayoutLine();
    return false;
  }
  ExtractWalk walk{image, {}, CurrentDir()};
  PDirTreeNode link = nullptr;
  ExtractDir(link, root, walk);
  CloseImageLayout();
  return !walk.lost;
}
