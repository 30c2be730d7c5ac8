#include "write/pending_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include "host/fatal_signals.h"

namespace kestra {

namespace {

// Names tried before giving up on a directory crowded with our names.
constexpr int kNameAttempts = 100;
constexpr std::size_t kNameBytes = 64;

// The slots of the files under temporary names, for the signal hook: each
// one's directory (a descriptor of its own), name and identity, complete
// before its state announces it. Process state by nature: a signal handler
// can reach nothing else.
//
// Workers make such files while the main thread may take a signal (workers
// block the fatal signals, so the handler runs there only). A thread takes a
// slot before it makes its file and arms it after; the handler first says the
// run is ending, so that no slot is taken after it has looked, then waits for
// each slot being filled, which takes microseconds and never belongs to the
// handler's own thread: that one holds the signals back while it fills one.
enum SlotState : int { kFree, kFilling, kArmed };
struct Slot {
  std::atomic<int> state;
  std::atomic<int> dir_fd;
  std::atomic<std::uint64_t> device;
  std::atomic<std::uint64_t> inode;
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the signal handler reads them");
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
Slot slots[kPendingNamesAtOnce];
// Each slot's name, written by its filler only.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
char slot_names[kPendingNamesAtOnce][kNameBytes];
// Set by the handler before it looks at the slots.
std::atomic<bool> ending{false};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// The directories swept of leftovers, once each: what is left there after
// that was left by this run or a live one. Workers sweep too.
std::mutex swept_lock;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::set<std::pair<std::uint64_t, std::uint64_t>> swept;
// Numbers the names this process gives.
std::atomic<unsigned> next_number{0};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
// The kernel refused to link a file by its descriptor alone: /proc from then on.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<bool> by_descriptor_refused{false};

// Async-signal-safe: removes the slot's file if its name still names it.
void RemoveIfStillThere(const Slot& slot, const char* name) {
  struct stat st;
  const int dir = slot.dir_fd.load();
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (static_cast<std::uint64_t>(st.st_dev) != slot.device.load() ||
      static_cast<std::uint64_t>(st.st_ino) != slot.inode.load()) {
    return;
  }
  unlinkat(dir, name, 0);
}

void RemovePendingOnSignal() {
  ending.store(true);
  for (int i = 0; i < kPendingNamesAtOnce; ++i) {
    int state = slots[i].state.load();
    while (state == kFilling) state = slots[i].state.load();
    if (state == kArmed) RemoveIfStillThere(slots[i], slot_names[i]);
  }
}

int TakeSlot() {
  for (int i = 0; i < kPendingNamesAtOnce; ++i) {
    int state = kFree;
    if (slots[i].state.compare_exchange_strong(state, kFilling)) return i;
  }
  return -1;
}

// The first eight hex digits of the boot id: a process id is only a process's
// until the machine starts again. Read once.
const char* BootTag() {
  static const std::string tag = [] {
    char text[40] = {};
    std::string hex;
    if (std::FILE* file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
      if (std::fgets(text, sizeof text, file) != nullptr) {
        for (const char* c = text; *c != '\0' && hex.size() < 8; ++c) {
          if ((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'f')) hex += *c;
        }
      }
      std::fclose(file);
    }
    return hex.size() == 8 ? hex : std::string("00000000");
  }();
  return tag.c_str();
}

// ".kestra-BOOT-PID-N.tmp": the boot and the process that made it.
void PendingNameText(char (&name)[kNameBytes]) {
  std::snprintf(name, sizeof name, ".kestra-%s-%ld-%u.tmp", BootTag(), static_cast<long>(getpid()),
                next_number.fetch_add(1));
}

struct NameParts {
  std::string boot;
  long pid = 0;
};

bool ParsePendingName(const std::string& name, NameParts& parts) {
  char boot[9] = {};
  long pid = 0;
  unsigned number = 0;
  int end = 0;
  if (std::sscanf(name.c_str(), ".kestra-%8[0-9a-f]-%ld-%u.tmp%n", boot, &pid, &number, &end) !=
          3 ||
      static_cast<std::size_t>(end) != name.size() || std::string(boot).size() != 8 || pid <= 0) {
    return false;
  }
  parts.boot = boot;
  parts.pid = pid;
  return true;
}

}  // namespace

int LinkOpenFile(int fd, int dir_fd, const char* name) {
  // The call by the descriptor alone is the cheaper one (no path through
  // /proc), where the process may make it: with CAP_DAC_READ_SEARCH, or a
  // kernel that allows it for a file the caller opened. Once refused
  // (ENOENT), it is not tried again.
  if (!by_descriptor_refused.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return -1;
    by_descriptor_refused.store(true, std::memory_order_relaxed);
  }
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, path, dir_fd, name, AT_SYMLINK_FOLLOW);
}

Result<PendingName> PendingName::Make(int dir_fd, int open_flags, mode_t mode, int linked_fd) {
  // From its making until the hook knows it, a signal on this thread must not
  // end the run: the hook would wait for this slot for ever.
  const FatalSignalsHeld held;
  AddFatalSignalHook(RemovePendingOnSignal);
  const int index = TakeSlot();
  if (index < 0) return Failure{EMFILE};
  Slot& slot = slots[index];
  slot.dir_fd.store(-1);
  PendingName pending(index);
  // A slot taken after the handler looked would go unseen.
  if (ending.load()) return Failure{EINTR};
  const int dir = fcntl(dir_fd, F_DUPFD_CLOEXEC, 3);
  if (dir < 0) return LastFailure();
  slot.dir_fd.store(dir);
  char(&name)[kNameBytes] = slot_names[index];
  int made = -1;
  for (int attempt = 0; attempt < kNameAttempts && made < 0; ++attempt) {
    PendingNameText(name);
    made = linked_fd >= 0
               ? LinkOpenFile(linked_fd, dir, name)
               : openat(dir, name,
                        open_flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (made < 0 && errno != EEXIST) return LastFailure();
  }
  if (made < 0) return Failure{EEXIST};
  pending.name_ = name;
  if (linked_fd < 0) pending.fd_ = made;
  struct stat st;
  if (fstat(linked_fd >= 0 ? linked_fd : made, &st) != 0) {
    const Failure failure = LastFailure();
    unlinkat(dir, name, 0);
    return failure;
  }
  slot.device.store(static_cast<std::uint64_t>(st.st_dev));
  slot.inode.store(static_cast<std::uint64_t>(st.st_ino));
  slot.state.store(kArmed);
  return pending;
}

PendingName::PendingName(PendingName&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)) {}

PendingName& PendingName::operator=(PendingName&& other) noexcept {
  if (this != &other) {
    if (slot_ >= 0) (void)Remove();
    if (fd_ >= 0) close(fd_);
    slot_ = std::exchange(other.slot_, -1);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

PendingName::~PendingName() {
  if (slot_ >= 0) (void)Remove();
  if (fd_ >= 0) close(fd_);
}

int PendingName::TakeFd() {
  return std::exchange(fd_, -1);
}

void PendingName::Release() {
  if (slot_ < 0) return;
  Slot& slot = slots[std::exchange(slot_, -1)];
  const int dir = slot.dir_fd.exchange(-1);
  // A slot given back while Make still fills it was never armed.
  slot.state.store(kFree);
  if (dir >= 0) close(dir);
}

Status PendingName::RenameTo(const std::string& name) {
  if (slot_ < 0) return Failure{EBADF};
  const int dir = slots[slot_].dir_fd.load();
  if (renameat(dir, name_.c_str(), dir, name.c_str()) != 0) return LastFailure();
  Release();
  return Ok();
}

Status PendingName::Remove() {
  if (slot_ < 0) return Ok();
  const int dir = slots[slot_].dir_fd.load();
  const Status removed =
      name_.empty() || dir < 0 ? Ok() : StatusOf(unlinkat(dir, name_.c_str(), 0));
  Release();
  return removed;
}

bool IsPendingName(const std::string& name) {
  NameParts parts;
  return ParsePendingName(name, parts);
}

void RemoveLeftovers(int dir_fd) {
  struct stat here;
  if (fstat(dir_fd, &here) != 0) return;
  {
    const std::lock_guard<std::mutex> lock(swept_lock);
    if (!swept
             .insert(
                 {static_cast<std::uint64_t>(here.st_dev), static_cast<std::uint64_t>(here.st_ino)})
             .second) {
      return;
    }
  }
  const int fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    close(fd);
    return;
  }
  while (const dirent* found = readdir(stream)) {
    NameParts parts;
    if (!ParsePendingName(found->d_name, parts)) continue;
    // Another boot's, or of a process that is gone; one whose number a live
    // process now has is left, as it may be that process's.
    const bool gone =
        parts.boot != BootTag() || (parts.pid != static_cast<long>(getpid()) &&
                                    kill(static_cast<pid_t>(parts.pid), 0) != 0 && errno == ESRCH);
    if (gone) unlinkat(dir_fd, found->d_name, 0);
  }
  closedir(stream);
}

}  // namespace kestra
