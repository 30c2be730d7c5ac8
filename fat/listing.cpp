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

namespace kestra {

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

// value in decimal, padded on the left with pad to width (wider when it has
// more digits).
void AppendNumber(std::string& text, long value, std::size_t width, char pad) {
  char digits[24];
  std::size_t n = 0;
  unsigned long rest = value < 0 ? 0ul - static_cast<unsigned long>(value) : value;
  do {
    digits[n++] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (value < 0) digits[n++] = '-';
  if (width > n) text.append(width - n, pad);
  while (n > 0) text += digits[--n];
}

// The line up to the date: four blanks, the four attribute letters (each
// column blank when its bit is not set), then the directory mark or the size
// right-aligned in 9 columns and four blanks.
std::string AttributesAndSize(const DirTreeNode& node) {
  const std::uint16_t a = node.Attr;
  std::string text = "    ";
  text += (a & kAttrArchive) != 0 ? 'A' : ' ';
  text += (a & kAttrReadOnly) != 0 ? 'R' : ' ';
  text += (a & kAttrHidden) != 0 ? 'H' : ' ';
  text += (a & kAttrSystem) != 0 ? 'S' : ' ';
  if ((a & kAttrDirectory) != 0) {
    text += "    <DIR>    ";
  } else {
    AppendNumber(text, node.Size, 9, ' ');
    text += "    ";
  }
  return text;
}

// MM-DD-YYYY HH:MM:SS of a packed stamp, unchecked, each number zero-padded
// to its width, then three blanks.
std::string StampText(std::uint32_t stamp) {
  std::string text;
  text.reserve(32);
  AppendNumber(text, (stamp >> 21) & 0x0F, 2, '0');
  text += '-';
  AppendNumber(text, (stamp >> 16) & 0x1F, 2, '0');
  text += '-';
  AppendNumber(text, 1980 + (stamp >> 25), 4, '0');
  text += ' ';
  AppendNumber(text, (stamp >> 11) & 0x1F, 2, '0');
  text += ':';
  AppendNumber(text, (stamp >> 5) & 0x3F, 2, '0');
  text += ':';
  AppendNumber(text, 2 * (stamp & 0x1F), 2, '0');
  text += "   ";
  return text;
}

void WriteEntryLine(const DirTreeNode& node, const ShortString& path) {
  Write("  ");
  TextColor(EntryColor(node.Attr));
  Write(AttributesAndSize(node));
  const int line_row = CursorRow();
  WriteLine(StampText(node.WriteTime) + path.str());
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

void ListImage(DosHandle image, const BootParamBlock& params) {
  std::vector<std::uint8_t> root;
  if (!OpenImageLayout(image, params, root)) {
    WriteBadLayoutLine();
    return;
  }
  ListWalk walk{image, {}};
  PDirTreeNode link = nullptr;
  ListDir(link, root, walk);
  CloseImageLayout();
}

}  // namespace kestra
