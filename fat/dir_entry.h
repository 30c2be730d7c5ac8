// Directory entries: the walk over one directory buffer and the decoding of
// an entry (with its long name) into a DirTreeNode.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "dosfile/dir_tree_node.h"

namespace kestra {

// Decodes the entry at entry_index of buffer into node, joining a long-name set
// (while LfnAvailable) and leaving entry_index on the short entry it decoded.
// Never reads outside buffer. False when no short entry is left to decode (the
// index reached the end entry or the end of the buffer): the walk must stop.
bool DecodeEntry(std::span<const std::uint8_t> buffer, std::uint16_t& entry_index,
                 DirTreeNode& node);

// Volume labels and deleted entries produce nothing.
bool IsSkippedEntry(std::span<const std::uint8_t> buffer, std::uint16_t entry_index,
                    const DirTreeNode& node);

// The framing both walks share: passes over leading "." entries, then decodes
// every entry up to the end entry and calls action for each one the skip rule
// keeps. node is the walk's own node, reused for every entry.
void WalkDirectoryBuffer(std::span<const std::uint8_t> buffer, DirTreeNode& node,
                         const std::function<void(DirTreeNode&)>& action);

}  // namespace kestra
