// The listing walk: one line per file and directory, in pre-order, a screen
// page at a time. Nothing is written to disk.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/console.h"
#include "dosfile/attributes.h"
#include "dosfile/dir_tree_node.h"
#include "dosfile/flags.h"
#include "fat/dir_entry.h"
#include "fat/fat_table.h"
#include "fat/image_reader.h"
#include "fat/walk_guard.h"
#include "fat/walk_lines.h"
#include "text/string_helpers.h"

namespace {

struct ListWalk {
  DosHandle image;
  WalkedClusters walked;
  // Subdirectories entered on the way down to the one being listed.
  int depth = 0;
};

void ListDir(PDirTreeNode& link, std::span<const std::uint8_t> buffer, ListWalk& walk);

// The entry's path inside the image from the chain of Parent links, each
// level's name and a backslash put in front; the 255-byte cut keeps the head.
ShortString ImagePath(const DirTreeNode& node) {
  ShortString path;
  for (const DirTreeNode* level = &node; level != nullptr; level = level->Parent) {
    path = level->Name + ShortString("\\") + path;
  }
  path.Truncate(path.size() - 1);
  return path;
}

// Pauses when the line that just ended began on the window's last row. A plain
// stream never pauses: nobody could read the prompt before it scrolls away.
void PageAfterLine(int line_row) {
  if (!ConsoleDrawsInPlace() || line_row != BottomRow()) return;
  TextColor(kLightGray);
  Write("Press any key to continue ...");
  WaitForKey();
  ClearScreen();
  WriteLine();
}

// Four letters, each column blank when its bit is not set.
std::string AttributeText(std::uint16_t attributes) {
  std::string text;
  text += (attributes & kAttrArchive) != 0 ? 'A' : ' ';
  text += (attributes & kAttrReadOnly) != 0 ? 'R' : ' ';
  text += (attributes & kAttrHidden) != 0 ? 'H' : ' ';
  text += (attributes & kAttrSystem) != 0 ? 'S' : ' ';
  return text;
}

// MM-DD-YYYY HH:MM:SS of a packed stamp, unchecked.
std::string StampText(std::uint32_t stamp) {
  const std::uint32_t seconds = 2 * (stamp & 0x1F);
  const std::uint32_t minutes = (stamp >> 5) & 0x3F;
  const std::uint32_t hours = (stamp >> 11) & 0x1F;
  const std::uint32_t day = (stamp >> 16) & 0x1F;
  const std::uint32_t month = (stamp >> 21) & 0x0F;
  const std::uint32_t year = 1980 + (stamp >> 25);
  return ZeroPad(month, 2).str() + "-" + ZeroPad(day, 2).str() + "-" + ZeroPad(year, 4).str() +
         " " + ZeroPad(hours, 2).str() + ":" + ZeroPad(minutes, 2).str() + ":" +
         ZeroPad(seconds, 2).str();
}

void WriteEntryLine(const DirTreeNode& node, const ShortString& path) {
  Write("  ");
  TextColor(EntryColor(node.Attr));
  Write("    ");
  Write(AttributeText(node.Attr));
  if ((node.Attr & kAttrDirectory) != 0) {
    Write("    <DIR>    ");
  } else {
    WriteNumber(node.Size, 9);
    Write("    ");
  }
  const int line_row = CursorRow();
  Write(StampText(node.WriteTime));
  Write("   ");
  WriteLine(path.view());
  PageAfterLine(line_row);
}

void WriteDamageLine(const ShortString& path) {
  const int line_row = CursorRow();
  WriteProblemLine("Damaged directory: ", path);
  PageAfterLine(line_row);
}

void ListEntry(DirTreeNode& node, ListWalk& walk) {
  const ShortString path = ImagePath(node);
  WriteEntryLine(node, path);
  if ((node.Attr & kAttrDirectory) == 0) return;
  if (walk.depth == kMaxDirectoryDepth) {
    WriteDamageLine(path);
    return;
  }
  // The walk below takes this node as its Parent through the Child link.
  std::vector<std::uint8_t> directory;
  const bool whole = ReadDirectoryChain(walk.image, node.FirstCluster, walk.walked, directory);
  node.Child = &node;
  ++walk.depth;
  ListDir(node.Child, directory, walk);
  --walk.depth;
  if (!whole) WriteDamageLine(path);
}

void ListDir(PDirTreeNode& link, std::span<const std::uint8_t> buffer, ListWalk& walk) {
  auto node = std::make_unique<DirTreeNode>();
  node->Parent = link;
  link = node.get();
  WalkDirectoryBuffer(buffer, *node, [&](DirTreeNode& entry) { ListEntry(entry, walk); });
  link = nullptr;
}

}  // namespace

void ListImage(DosHandle image) {
  if (!DosfOk()) return;
  std::vector<std::uint8_t> root;
  if (!OpenImageLayout(image, root)) {
    WriteBadLayoutLine();
    return;
  }
  ListWalk walk{image, {}};
  PDirTreeNode link = nullptr;
  ListDir(link, root, walk);
  CloseImageLayout();
}
