// Directory search with "*" and "?" patterns, nested one search per level.
#pragma once

#include <cstdint>

#include "dosfile/dir_tree_node.h"
#include "text/short_string.h"

namespace kestra {

struct SearchSlot;  // one open search; defined in search.cpp

// The newest open search; null while none is open.
extern SearchSlot* SearchStack;

// Pushes a slot (also when it fails) and fills record with the first match.
void DosfFindFirst(const ShortString& pattern, std::uint16_t attributes, DirTreeNode& record);
// Continues the newest search.
void DosfFindNext(DirTreeNode& record);
// Ends the newest search and pops its slot.
void DosfFindClose();

// Ends every open search (for tests).
void ResetDosfSearch();

}  // namespace kestra
