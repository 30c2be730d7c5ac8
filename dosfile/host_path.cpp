#include "dosfile/host_path.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>

#include "host/codepage.h"
#include "text/short_string.h"
#include "text/string_helpers.h"

namespace kestra {

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char FoldAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Host names are UTF-8, where no byte of a multi-byte character is an ASCII
// letter, so folding byte by byte folds exactly the ASCII letters.
bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool HasAsciiLetter(std::string_view text) {
  for (const char c : text) {
    if (IsAsciiLetter(c)) return true;
  }
  return false;
}

// Length of the drive prefix ("C:") at the start of path, 0 when there is none.
std::size_t DrivePrefixLength(std::string_view path) {
  return (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) ? 2 : 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Another spelling of a name can only be found by reading the whole
// directory, and an extraction looks for one before it creates each file.
// So the names of the directories read last are kept, by their folded form,
// and inotify tells of every entry made, removed or renamed in them since, by
// this program or any other: each look-up after the first costs two system
// calls however large the directory is. Where inotify is not to be had, or a
// directory is very large, every look-up reads the directory as before.
constexpr std::size_t kKeptDirectories = 4;
constexpr std::size_t kMaxKeptNames = 8192;
constexpr std::uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

std::string Folded(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

// The spelling that wins among several: the first in byte order.
bool BestSpelling(const std::vector<std::string>& spellings, std::string& found) {
  if (spellings.empty()) return false;
  found = *std::min_element(spellings.begin(), spellings.end());
  return true;
}

// The entry names of one directory, kept true by its inotify watch.
struct KeptDirectory {
  dev_t device = 0;
  ino_t inode = 0;
  int watch = -1;
  std::uint64_t last_use = 0;
  std::size_t count = 0;
  std::unordered_map<std::string, std::vector<std::string>> spellings;  // by folded name

  void Add(const std::string& name) {
    std::vector<std::string>& same = spellings[Folded(name)];
    if (std::find(same.begin(), same.end(), name) != same.end()) return;
    same.push_back(name);
    ++count;
  }
  void Remove(const std::string& name) {
    const auto it = spellings.find(Folded(name));
    if (it == spellings.end()) return;
    std::vector<std::string>& same = it->second;
    const auto at = std::find(same.begin(), same.end(), name);
    if (at == same.end()) return;
    same.erase(at);
    --count;
    if (same.empty()) spellings.erase(it);
  }
};

struct KeptNames {
  int inotify = -1;
  bool unavailable = false;
  std::uint64_t uses = 0;
  std::vector<KeptDirectory> directories;

  ~KeptNames() {
    if (inotify >= 0) close(inotify);
  }

  bool Ready() {
    if (inotify < 0 && !unavailable) {
      inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      unavailable = inotify < 0;
    }
    return inotify >= 0;
  }
  void Forget(std::size_t i) {
    inotify_rm_watch(inotify, directories[i].watch);
    directories.erase(directories.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void ForgetAll() {
    while (!directories.empty()) Forget(directories.size() - 1);
  }
  KeptDirectory* ByWatch(int watch) {
    for (KeptDirectory& kept : directories) {
      if (kept.watch == watch) return &kept;
    }
    return nullptr;
  }
  KeptDirectory* ByInode(const struct stat& st) {
    for (KeptDirectory& kept : directories) {
      if (kept.device == st.st_dev && kept.inode == st.st_ino) return &kept;
    }
    return nullptr;
  }
  void Apply(const inotify_event& event);
  void TakeEvents();
  void Read(const std::string& dir, const struct stat& st);
};

void KeptNames::Apply(const inotify_event& event) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) {
    ForgetAll();  // changes were lost: nothing kept can be trusted
    return;
  }
  KeptDirectory* kept = ByWatch(event.wd);
  if (kept == nullptr) return;
  if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_UNMOUNT)) != 0) {
    Forget(static_cast<std::size_t>(kept - directories.data()));
    return;
  }
  if (event.len == 0) return;
  const std::string name(event.name);  // the kernel pads it with zero bytes
  if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) kept->Add(name);
  if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) kept->Remove(name);
  if (kept->count > kMaxKeptNames) Forget(static_cast<std::size_t>(kept - directories.data()));
}

void KeptNames::TakeEvents() {
  constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
  alignas(inotify_event) char events[8192];
  for (;;) {
    const ssize_t got = read(inotify, events, sizeof events);
    if (got <= 0) return;  // EAGAIN: none left
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      Apply(*event);
    }
    // A read stops short of a full buffer only when it has taken every event.
    if (static_cast<std::size_t>(got) + kLargestEvent <= sizeof events) return;
  }
}

// Watches dir first and reads it then, so that no change can fall between.
void KeptNames::Read(const std::string& dir, const struct stat& st) {
  const int watch = inotify_add_watch(inotify, dir.c_str(), kWatchedEvents);
  if (watch < 0) return;
  KeptDirectory kept;
  kept.device = st.st_dev;
  kept.inode = st.st_ino;
  kept.watch = watch;
  DIR* stream = opendir(dir.c_str());
  bool complete = stream != nullptr;
  while (complete) {
    const dirent* entry = readdir(stream);
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") kept.Add(std::string(name));
    complete = kept.count <= kMaxKeptNames;
  }
  if (stream != nullptr) closedir(stream);
  if (!complete) {
    inotify_rm_watch(inotify, watch);
    return;
  }
  if (directories.size() == kKeptDirectories) {
    const auto oldest = std::min_element(
        directories.begin(), directories.end(),
        [](const KeptDirectory& a, const KeptDirectory& b) { return a.last_use < b.last_use; });
    Forget(static_cast<std::size_t>(oldest - directories.begin()));
  }
  directories.push_back(std::move(kept));
}

KeptNames& Kept() {
  static KeptNames kept;
  return kept;
}

// The entry of dir equal to name with ASCII letters folded, read afresh.
bool ScanForSpelling(const std::string& dir, const std::string& name, std::string& found) {
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return false;
  std::vector<std::string> same;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view candidate = entry->d_name;
    if (EqualFolded(candidate, name)) same.emplace_back(candidate);
  }
  closedir(stream);
  return BestSpelling(same, found);
}

bool FindOtherSpelling(const std::string& dir, const std::string& name, std::string& found) {
  KeptNames& kept = Kept();
  struct stat st;
  if (!kept.Ready() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return ScanForSpelling(dir, name, found);
  }
  kept.TakeEvents();
  KeptDirectory* names = kept.ByInode(st);
  if (names == nullptr) {
    kept.Read(dir, st);
    kept.TakeEvents();  // what changed while it was read
    names = kept.ByInode(st);
  }
  if (names == nullptr) return ScanForSpelling(dir, name, found);
  names->last_use = ++kept.uses;
  const auto it = names->spellings.find(Folded(name));
  return it != names->spellings.end() && BestSpelling(it->second, found);
}

}  // namespace

bool ParseDosPath(std::string_view path, DosPathParts& parts) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  DosPathParts parsed;
  if (DrivePrefixLength(path) != 0) {
    if (FoldAscii(path[0]) != 'C') return false;
    path.remove_prefix(2);
  }
  parsed.absolute = !path.empty() && IsSeparator(path[0]);
  std::string current;
  bool after_separator = false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    after_separator = IsSeparator(c);
    if (after_separator) {
      if (!current.empty()) parsed.components.push_back(current);
      current.clear();
      continue;
    }
    current += c;
    if (IsGbkLeadByte(static_cast<unsigned char>(c)) && i + 1 < path.size()) current += path[++i];
  }
  if (!current.empty()) parsed.components.push_back(current);
  parsed.trailing_separator = after_separator;
  parts = parsed;
  return true;
}

void SplitLastComponent(std::string_view path, std::string_view& dir, std::string_view& last) {
  std::size_t head = DrivePrefixLength(path);
  for (std::size_t i = head; i < path.size(); ++i) {
    if (IsSeparator(path[i])) {
      head = i + 1;
    } else if (IsGbkLeadByte(static_cast<unsigned char>(path[i]))) {
      ++i;  // the trail byte belongs to this character
    }
  }
  dir = path.substr(0, head);
  last = path.substr(head);
}

std::string HostPath::Full() const {
  return name.empty() ? dir : JoinHostPath(dir, name);
}

std::string JoinHostPath(const std::string& dir, const std::string& name) {
  if (dir == ".") return name;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool FindEntryName(const std::string& dir, const std::string& name, std::string& found) {
  struct stat st;
  if (lstat(JoinHostPath(dir, name).c_str(), &st) == 0) {
    found = name;
    return true;
  }
  if (!HasAsciiLetter(name)) return false;  // no other spelling can exist
  return FindOtherSpelling(dir, name, found);
}

bool ResolveDosPath(std::string_view path, HostPath& result) {
  DosPathParts parts;
  if (!ParseDosPath(path, parts)) return false;
  std::string dir = parts.absolute ? "/" : ".";
  for (std::size_t i = 0; i < parts.components.size(); ++i) {
    const std::string name = GbkToHost(parts.components[i]);
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
    const bool last = i + 1 == parts.components.size();
    if (name == "." || name == "..") {
      if (name == "..") dir = JoinHostPath(dir, "..");
      continue;
    }
    std::string found;
    const bool exists = FindEntryName(dir, name, found);
    if (last) {
      result = HostPath{dir, exists ? found : name, name, exists};
      return true;
    }
    if (!exists || !IsDirectory(JoinHostPath(dir, found))) return false;
    dir = JoinHostPath(dir, found);
  }
  // The path names a directory itself: the root, the current one, "..".
  if (!IsDirectory(dir)) return false;
  result = HostPath{dir, "", "", true};
  return true;
}

bool NameableInDos(const std::string& host_name) {
  if (host_name.empty() || host_name.find('\\') != std::string::npos) return false;
  return GbkToHost(HostToGbk(host_name)) == host_name;
}

bool LooksLikeDrive(std::string_view program_name) {
  return DrivePrefixLength(program_name) != 0;
}

bool HostToDosDirectory(const std::string& absolute, std::string& text) {
  std::string joined;
  std::size_t start = 0;
  while (start < absolute.size()) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    const std::string component = absolute.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (!NameableInDos(component)) return false;
    if (!joined.empty()) joined += '\\';
    joined += HostToGbk(component);
    // Deep below, the rest of the path would only be converted to be refused.
    if (joined.size() > ShortString::kMaxLength) return false;
  }
  text = joined;
  return true;
}

}  // namespace kestra
