/*
 * Wraps the file services that return an outcome, so that success lands in the shared DosfLastOk
 * and values land in output arguments. Most wrappers hand the result to a Flag overload, which
 * writes the output just on success. The next wrapper may overwrite the flag, so a caller has to
 * read it straight after the call. Searches also share a stack: one opened inside another must be
 * closed before the outer one can continue.
 */
#include "dosfile/flag_forms.h"

#include <vector>

namespace kestra {

namespace {

// Read afresh at each call, so a change of LfnAvailable shows at the next wrapper; a search is
// given the setting once, when it is opened.
LongNames CurrentLongNames() {
  return LfnAvailable ? LongNames::kAvailable : LongNames::kUnavailable;
}

void Flag(const Status& status) {
  DosfLastOk = status.ok();
}

// Fills out only on success.
template <typename T, typename Out>
void Flag(const Result<T>& result, Out& out) {
  DosfLastOk = result.ok();
  if (result) out = *result;
}

// The searches DosfFindFirst has opened, the newest last. Global only while
// front/ still calls the three forms below.
std::vector<DosSearch> open_searches;

// What the older search filled in a caller's record: its links and first
// cluster stay as they were.
void FillRecord(const DirTreeNode& found, DirTreeNode& record) {
  record.Name = found.Name;
  record.Attr = found.Attr;
  record.CreationTime = found.CreationTime;
  record.CreationHundredths = found.CreationHundredths;
  record.LastAccessTime = found.LastAccessTime;
  record.WriteTime = found.WriteTime;
  record.Size = found.Size;
}

void FlagFound(const Result<DirTreeNode>& found, DirTreeNode& record) {
  DosfLastOk = found.ok();
  if (found) FillRecord(*found, record);
}

}  // namespace

void DosfMkDir(const ShortString& path) {
  Flag(DosfMkDir(path, kWithStatus));
}

void DosfRmDir(const ShortString& path) {
  Flag(DosfRmDir(path, kWithStatus));
}

void DosfChDir(const ShortString& path) {
  Flag(DosfChDir(path, kWithStatus));
}

void DosfDelete(const ShortString& path) {
  Flag(DosfDelete(path, kWithStatus));
}

void DosfGetAttr(const ShortString& path, std::uint16_t& attributes) {
  Flag(DosfGetAttr(path), attributes);
}

void DosfSetAttr(const ShortString& path, std::uint16_t attributes) {
  Flag(DosfSetAttr(path, attributes, kWithStatus));
}

void DosfGetCurDir(std::uint8_t drive, ShortString& path) {
  Flag(DosfGetCurDir(drive), path);
}

void DosfRename(const ShortString& old_path, const ShortString& new_path) {
  Flag(DosfRename(old_path, new_path, kWithStatus));
}

void DosfFullPath(const ShortString& path, ShortString& result) {
  const ShortString input = path;
  const auto full = DosfFullPath(input);
  DosfLastOk = full.ok();
  result = full ? *full : input;
}

void DosfShortPath(const ShortString& path, ShortString& result) {
  // No 8.3 name is made: result and flag are those of the full-path form.
  DosfFullPath(path, result);
}

void DosfLongPath(const ShortString& path, ShortString& result) {
  DosfFullPath(path, result);
}

void DosfMarkCurDir(DirMark& mark) {
  // Success overwrites mark, so what it held is released first; a failure to take the new mark
  // does not bring the old one back.
  DosfReleaseMark(mark);
  Flag(DosfMarkCurDir(), mark);
}

void DosfReturnToMark(const DirMark& mark) {
  Flag(DosfReturnToMark(mark, kWithStatus));
}

void DosfOpen(const ShortString& path, DosHandle& handle, std::uint8_t mode, std::uint8_t action) {
  // A failed open leaves the old number in handle, so check the flag before using or closing it.
  Flag(DosfOpen(path, mode, action), handle);
}

void DosfCreate(const ShortString& path, DosHandle& handle, std::uint8_t mode,
                std::uint8_t attributes) {
  Flag(DosfCreate(path, mode, attributes), handle);
}

void DosfRead(DosHandle handle, std::uint32_t& count, void* buffer) {
  // count changes only after the read has finished. Wanting 512 with 100 bytes left gives 100 and
  // a true flag, so a short read shows in count alone; on failure count still holds the 512.
  Flag(DosfRead(handle, buffer, count), count);
}

void DosfWrite(DosHandle handle, std::uint32_t& count, const void* buffer) {
  Flag(DosfWrite(handle, buffer, count), count);
}

void DosfSeek(DosHandle handle, std::int32_t& position, std::uint8_t origin) {
  // With kSeekEnd, a position of -10 in a 100-byte file comes back as 90.
  Flag(DosfSeek(handle, std::int64_t{position}, origin), position);
}

void DosfClose(DosHandle handle) {
  Flag(DosfClose(handle, kWithStatus));
}

void DosfGetFileTime(DosHandle handle, std::uint32_t& stamp) {
  Flag(DosfGetFileTime(handle), stamp);
}

void DosfSetFileTime(DosHandle handle, std::uint32_t stamp) {
  Flag(DosfSetFileTime(handle, stamp, kWithStatus));
}

void DosfGetAccessDate(DosHandle handle, std::uint32_t& stamp) {
  Flag(DosfGetAccessDate(handle, CurrentLongNames()), stamp);
}

void DosfSetAccessDate(DosHandle handle, std::uint32_t stamp) {
  Flag(DosfSetAccessDate(handle, stamp, CurrentLongNames()));
}

void DosfGetCreationTime(DosHandle handle, std::uint32_t& stamp, std::uint8_t& hundredths) {
  const auto created = DosfGetCreationTime(handle, CurrentLongNames());
  DosfLastOk = created.ok();
  if (!created) return;
  stamp = created->stamp;
  hundredths = created->hundredths;
}

void DosfSetCreationTime(DosHandle handle, std::uint32_t stamp, std::uint8_t hundredths) {
  // Ends with a false flag under either long-name setting, as the service refuses both ways.
  Flag(DosfSetCreationTime(handle, CreationTime{stamp, hundredths}, CurrentLongNames()));
}

void DosfFindFirst(const ShortString& pattern, std::uint16_t attributes, DirTreeNode& record) {
  const ShortString copy = pattern;  // record.Name may be the pattern itself
  // The search stays on the stack even if First fails, so each call needs its DosfFindClose. The
  // reference holds only until the next push, which may move the elements.
  DosSearch& search = open_searches.emplace_back(CurrentLongNames());
  FlagFound(search.First(copy, attributes), record);
}

void DosfFindNext(DirTreeNode& record) {
  if (open_searches.empty()) {
    DosfLastOk = false;
    return;
  }
  FlagFound(open_searches.back().Next(), record);
}

void DosfFindClose() {
  if (open_searches.empty()) {
    // Closing with nothing open counts as success under either setting, unlike a real close, which
    // sets the flag only with long names.
    DosfLastOk = true;
    return;
  }
  open_searches.pop_back();
  // There is no host handle to release; the classic search leaves the flag as it was.
  if (LfnAvailable) DosfLastOk = true;
}

void DosfTempDir(ShortString& directory) {
  directory = DosfTempDir();
}

void DosfCreateTemp(const ShortString& directory, ShortString& name, DosHandle& handle,
                    std::uint8_t attributes) {
  // The result is complete before name is written, so directory may share its variable; on failure
  // neither output changes.
  const auto made = DosfCreateTemp(directory, attributes);
  DosfLastOk = made.ok();
  if (!made) return;
  name = made->name;
  handle = made->handle;
}

}  // namespace kestra
