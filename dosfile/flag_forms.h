// Transitional: the file services in their older form, which sets DosfLastOk
// (read with DosfOk()) and fills output arguments, left alone on failure.
// Each is a thin wrapper over the form that returns its outcome. They go once
// the callers in fat/, formats/ and front/ have moved; nothing inside dosfile/
// uses them.
#pragma once

#include <cstdint>

#include "dosfile/dir_tree_node.h"
#include "dosfile/directories.h"
#include "dosfile/file_handles.h"
#include "dosfile/flags.h"
#include "dosfile/search.h"
#include "dosfile/temp_files.h"
#include "text/short_string.h"

namespace kestra {

void DosfMkDir(const ShortString& path);
void DosfRmDir(const ShortString& path);
void DosfChDir(const ShortString& path);
void DosfDelete(const ShortString& path);
void DosfGetAttr(const ShortString& path, std::uint16_t& attributes);
void DosfSetAttr(const ShortString& path, std::uint16_t attributes);
void DosfGetCurDir(std::uint8_t drive, ShortString& path);
void DosfRename(const ShortString& old_path, const ShortString& new_path);
// result holds the input on failure and may be the same variable as path.
void DosfFullPath(const ShortString& path, ShortString& result);
void DosfShortPath(const ShortString& path, ShortString& result);
void DosfLongPath(const ShortString& path, ShortString& result);
// Lets an earlier mark go first.
void DosfMarkCurDir(DirMark& mark);
void DosfReturnToMark(const DirMark& mark);

void DosfOpen(const ShortString& path, DosHandle& handle, std::uint8_t mode, std::uint8_t action);
void DosfCreate(const ShortString& path, DosHandle& handle, std::uint8_t mode,
                std::uint8_t attributes);
// count in: bytes wanted; out: bytes moved.
void DosfRead(DosHandle handle, std::uint32_t& count, void* buffer);
void DosfWrite(DosHandle handle, std::uint32_t& count, const void* buffer);
// position in: offset from origin; out: the new absolute position.
void DosfSeek(DosHandle handle, std::int32_t& position, std::uint8_t origin);
void DosfClose(DosHandle handle);
void DosfGetFileTime(DosHandle handle, std::uint32_t& stamp);
void DosfSetFileTime(DosHandle handle, std::uint32_t stamp);
// These pass LfnAvailable as the long-name setting.
void DosfGetAccessDate(DosHandle handle, std::uint32_t& stamp);
void DosfSetAccessDate(DosHandle handle, std::uint32_t stamp);
void DosfGetCreationTime(DosHandle handle, std::uint32_t& stamp, std::uint8_t& hundredths);
void DosfSetCreationTime(DosHandle handle, std::uint32_t stamp, std::uint8_t hundredths);

// The searches of these three are a stack of DosSearch objects with the
// setting of LfnAvailable: FindFirst pushes one (also when it fails), FindNext
// continues the newest, FindClose pops it.
void DosfFindFirst(const ShortString& pattern, std::uint16_t attributes, DirTreeNode& record);
void DosfFindNext(DirTreeNode& record);
void DosfFindClose();

// Flag untouched, as before.
void DosfTempDir(ShortString& directory);
// directory and name may be the same variable.
void DosfCreateTemp(const ShortString& directory, ShortString& name, DosHandle& handle,
                    std::uint8_t attributes);

}  // namespace kestra
