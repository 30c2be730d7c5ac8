#include "run/search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "disk/attributes.h"
#include "disk/dos_time.h"
#include "text/name_pattern.h"
#include "write/host_attributes.h"

namespace kestra {

namespace {

using Match = DirectorySearch::Match;

// The entry called name in the directory open on dir_fd: its attributes and
// stamps; false for anything but a regular file or a real directory (a link
// to a directory is not one: a walk must not enter it).
bool Describe(int dir_fd, const std::string& name, bool dot_entry, bool kind_only, Match& match) {
  struct stat st, link;
  if (fstatat(dir_fd, name.c_str(), &st, 0) != 0) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  // Only a directory must be told from a link to one.
  if (S_ISDIR(st.st_mode) &&
      (fstatat(dir_fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(link.st_mode))) {
    return false;
  }
  if (kind_only) {
    match.attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
    match.write = PackDosStamp(st.st_mtime);
    match.creation = match.write;
    match.access = PackDosStamp(st.st_atime) & 0xFFFF0000u;
    match.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int32_t>(st.st_size);
    return true;
  }
  // The xattr calls take a path: this one is short at any depth.
  const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
  match.attributes = dot_entry ? kAttrDirectory : HostAttributes(path, st);
  match.write = PackDosStamp(st.st_mtime);
  match.access = PackDosStamp(st.st_atime) & 0xFFFF0000u;
  match.creation = match.write;
  match.creation_hundredths = DosHundredths(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  struct statx sx;
  if (statx(dir_fd, name.c_str(), 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    const auto born = static_cast<std::time_t>(sx.stx_btime.tv_sec);
    match.creation = PackDosStamp(born);
    match.creation_hundredths = DosHundredths(born, static_cast<long>(sx.stx_btime.tv_nsec));
  }
  const auto size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint32_t>(st.st_size);
  match.size = static_cast<std::int32_t>(size);
  return true;
}

// DOS reports hidden, system and directory entries only when asked for them;
// in long-name mode the high byte lists bits a match must have.
bool Wanted(std::uint16_t entry, std::uint16_t attributes) {
  const std::uint16_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  if ((entry & special & ~attributes) != 0) return false;
  const std::uint16_t required = attributes >> 8;
  return (entry & required) == required;
}

bool IsRoot(int dir_fd) {
  struct stat here, root;
  return fstat(dir_fd, &here) == 0 && stat("/", &root) == 0 && here.st_dev == root.st_dev &&
         here.st_ino == root.st_ino;
}

void AddDotEntries(int dir_fd, std::string_view pattern, std::uint16_t attributes, bool kind_only,
                   std::vector<Match>& matches) {
  if ((attributes & kAttrDirectory) == 0 || IsRoot(dir_fd)) return;
  for (const char* dots : {".", ".."}) {
    Match match;
    match.name = dots;
    match.host_name = dots;
    if (MatchesPattern(pattern, dots) && Describe(dir_fd, dots, true, kind_only, match) &&
        Wanted(match.attributes, attributes)) {
      matches.push_back(match);
    }
  }
}

// Every match of name_pattern in the directory open on dir_fd, in byte order
// of names.
Status ListMatchesIn(int dir_fd, std::string_view name_pattern, std::uint16_t attributes,
                     bool kind_only, const NameForm& form, std::vector<Match>& matches) {
  if (name_pattern.empty()) return Failure{ENOENT};
  // The stream gets a descriptor of its own, closed with it.
  const int stream_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (stream_fd < 0) return LastFailure();
  DIR* stream = fdopendir(stream_fd);
  if (stream == nullptr) {
    const Failure failure = LastFailure();
    close(stream_fd);
    return failure;
  }
  while (const dirent* entry = readdir(stream)) {
    const std::string host_name = entry->d_name;
    if (host_name == "." || host_name == "..") continue;
    Match match;
    match.host_name = host_name;
    match.name = form.name(host_name);
    if (!match.name.empty() && form.matches(name_pattern, match.name) &&
        Describe(dir_fd, host_name, false, kind_only, match) &&
        Wanted(match.attributes, attributes)) {
      matches.push_back(match);
    }
  }
  closedir(stream);
  AddDotEntries(dir_fd, name_pattern, attributes, kind_only, matches);
  std::sort(matches.begin(), matches.end(),
            [](const Match& a, const Match& b) { return a.name < b.name; });
  return Ok();
}

}  // namespace

// Long-name mode reports every stamp; the classic search knows the write time only.
DirTreeNode DirectorySearch::Record(const Match& match) const {
  DirTreeNode record;
  record.Name = match.host_name;
  record.WriteTime = match.write;
  record.Size = match.size;
  record.Attr = match.attributes & 0x7F;
  record.CreationTime = match.creation;
  record.CreationHundredths = match.creation_hundredths;
  record.LastAccessTime = match.access;
  return record;
}

Result<DirTreeNode> DirectorySearch::First(int dir_fd, std::string_view name_pattern,
                                           std::uint16_t attributes) {
  matches_.clear();
  position_ = 0;
  // Hidden and system files filter nothing when both are asked for.
  constexpr std::uint16_t kFiltering = kAttrHidden | kAttrSystem;
  const bool kind_only = detail_ == Detail::kKindOnly && (attributes & kFiltering) == kFiltering &&
                         (attributes >> 8) == 0;
  const std::string pattern = form_->pattern(name_pattern);
  if (const Status listed = ListMatchesIn(dir_fd, pattern, attributes, kind_only, *form_, matches_);
      !listed) {
    return listed.failure();
  }
  return Next();
}

Result<DirTreeNode> DirectorySearch::Next() {
  if (position_ >= matches_.size()) return Failure{ENOENT};
  return Record(matches_[position_++]);
}

}  // namespace kestra
