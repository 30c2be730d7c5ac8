/*
 * Resolves a DOS path to a host directory and a last name, then either makes that entry or spells
 * it back as a full DOS path.
 */
#include "dosfile/classic_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dosfile/host_path.h"

namespace kestra {

namespace {

// Where a path leads; ENOENT when it cannot be parsed or a directory on the
// way is missing.
Result<HostPath> Resolve(const ShortString& path) {
  HostPath entry;
  if (!ResolveDosPath(path.view(), entry)) return Failure{ENOENT};
  return entry;
}

}  // namespace

Status MakeClassicDirectory(const ShortString& path) {
  auto entry = Resolve(path);
  if (!entry) return entry.failure();
  // The lookup folds case, so GAMES is refused beside an existing games, which mkdir alone could
  // allow.
  if (entry->exists) return Failure{EEXIST};
  return StatusOf(mkdir(entry->Full().c_str(), 0777));
}

Result<ShortString> ClassicFullPath(const ShortString& path) {
  auto entry = Resolve(path);
  if (!entry) return entry.failure();
  // Only the directory has to exist for realpath; the last name is joined on afterwards and may be
  // new.
  char* real = realpath(entry->dir.c_str(), nullptr);
  if (real == nullptr) return LastFailure();
  std::string absolute = real;
  std::free(real);
  if (!entry->name.empty()) absolute = JoinHostPath(absolute, entry->name);
  std::string directory;
  if (!HostToDosDirectory(absolute, directory)) return Failure{ENAMETOOLONG};
  const std::string text = std::string(1, kClassicDrive) + ":\\" + directory;
  // The drive prefix counts too: its three bytes leave 252 of the 255.
  if (text.size() > ShortString::kMaxLength) return Failure{ENAMETOOLONG};
  return ShortString(text);
}

}  // namespace kestra
