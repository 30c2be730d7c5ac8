/*
 * Searches one open directory, passes each matching file to the run's gate and recurses into
 * subdirectories through EnterSubdirectory. Files and subdirectories are opened relative to the
 * directory held open, while dir_path travels beside it as text for names, messages and the
 * comparison with tree_root. File counts return up the recursion, and failures gather in the
 * shared outcome. HandleImageFile also serves callers that already hold an open file, and
 * HandleAtOnce is the gate that handles it on the spot.
 */
#include "run/image_scan.h"

#include <unistd.h>

#include <cstring>
#include <utility>
#include <vector>

#include "disk/attributes.h"
#include "run/image_gate.h"
#include "run/kinds.h"
#include "run/search.h"

namespace kestra {

namespace {

// Every file, hidden and system ones too.
constexpr std::uint16_t kFileAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

void TryFoundFile(const BatchRun& run, RunOutcome& outcome, const HostDir& dir,
                  const std::string& dir_path, const DirTreeNode& record) {
  const ImageName name = FileImageName(dir_path, record.Name);
  const Result<FileHandle> handle = dir.OpenForReading(record.Name);
  if (!handle) {
    // A file that cannot be opened is a failure in the outcome, but the search goes on and
    // ScanImages still counts it as found.
    run.reporter->CannotOpen(name);
    outcome.Fail(name.HostPath(), std::strerror(handle.error()));
    return;
  }
  HandleImageFile(run, outcome, *handle, dir_path, record.Name);
  // The handle is valid only until the gate's Found returns, so a gate that defers the work cannot
  // rely on this descriptor.
  close(*handle);
}

// The subdirectory a search found: names with a leading dot are never
// entered, nor is a link (the search reports none).
int EnterSubdirectory(const BatchRun& run, RunOutcome& outcome, const HostDir& dir,
                      const std::string& dir_path, const DirTreeNode& record) {
  if ((record.Attr & kAttrDirectory) == 0 || record.Name.empty() || record.Name[0] == '.') {
    return 0;
  }
  const Result<HostDir> sub = dir.OpenSubdir(record.Name);
  if (!sub) return 0;
  const std::string sub_path = run.reported_paths == HostPaths::kResolved
                                   ? ResolvedDirPath(*sub)
                                   : dir_path + record.Name + "/";
  // Passing false for top keeps a subdirectory without matches from failing the run.
  return ScanImages(run, outcome, *sub, sub_path, false);
}

}  // namespace

std::string ResolvedDirPath(const HostDir& dir) {
  const Result<std::string> path = dir.ResolvedPath();
  if (!path) return std::string();
  // The root already ends in its slash: "/" stays "/", while "/a/b" becomes "/a/b/".
  return *path == "/" ? *path : *path + "/";
}

int ScanImages(const BatchRun& run, RunOutcome& outcome, const HostDir& dir,
               const std::string& dir_path, bool top) {
  const bool matching = run.plan.subdirectories == Plan::Subdirectories::kMatching;
  run.gate->BeforeLooking(dir, ImageGate::Look::kFiles, {});
  // Subdirectories whose names match come in the files' order, among them.
  DirectorySearch search(DirectorySearch::Detail::kKindOnly, *run.names);
  Result<DirTreeNode> record = search.First(
      dir.Fd(), run.image_pattern, matching ? kFileAttributes | kAttrDirectory : kFileAttributes);
  if (!record) {
    run.reporter->NothingMatched();
    if (top && run.plan.fails_when_nothing_matches)
      outcome.Fail(dir_path + run.image_pattern, "no file matches");
  }
  int found = 0;
  for (; record && !run.Stopped(); record = search.Next()) {
    if ((record->Attr & kAttrDirectory) == 0) {
      TryFoundFile(run, outcome, dir, dir_path, *record);
      ++found;
    } else if (matching) {
      found += EnterSubdirectory(run, outcome, dir, dir_path, *record);
    }
  }
  // Under kEvery a directory's name need not match image_pattern, so a second search over "*"
  // follows once the files are done.
  if (run.plan.subdirectories != Plan::Subdirectories::kEvery || run.Stopped()) return found;
  run.gate->BeforeLooking(dir, ImageGate::Look::kSubdirectories, {});
  DirectorySearch dirs(DirectorySearch::Detail::kKindOnly, *run.names);
  for (Result<DirTreeNode> sub = dirs.First(dir.Fd(), "*", kFileAttributes | kAttrDirectory); sub;
       sub = dirs.Next()) {
    if (run.Stopped()) break;
    // This search yields plain files too; EnterSubdirectory returns 0 for them, so none is counted
    // twice.
    found += EnterSubdirectory(run, outcome, dir, dir_path, *sub);
  }
  return found;
}

void HandleImageFile(const BatchRun& run, RunOutcome& outcome, FileHandle handle,
                     const std::string& dir_path, const std::string& name) {
  ImageName image = FileImageName(dir_path, name);
  // The folders between the root and the image, each a name the search
  // found (never "." or ".."), so that the copy of the tree stays inside
  // the destination.
  if (run.tree_root && dir_path.starts_with(*run.tree_root)) {
    // With tree_root "/a/" and dir_path "/a/b//c/", below is "b//c/" and folders becomes b, c: the
    // empty piece between the slashes is dropped. They go in front of the places the image already
    // has.
    std::vector<std::string> folders;
    const std::string below = dir_path.substr(run.tree_root->size());
    for (std::size_t start = 0; start < below.size();) {
      std::size_t end = below.find('/', start);
      if (end == std::string::npos) end = below.size();
      if (end > start) folders.push_back(below.substr(start, end - start));
      start = end + 1;
    }
    image.places.insert(image.places.begin(), folders.begin(), folders.end());
  }
  run.gate->Found(run, outcome, handle, std::move(image));
}

void HandleAtOnce::Found(const BatchRun& run, RunOutcome& outcome, FileHandle handle,
                         ImageName name) {
  // A default JobTurn has no turns to wait for, so the image is handled on the calling thread
  // before Found returns.
  HandleFoundFile(FoundFile{run, outcome, handle, std::move(name), *run.reporter, JobTurn()});
}

}  // namespace kestra
